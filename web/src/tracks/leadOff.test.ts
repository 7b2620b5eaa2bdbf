import { describe, expect, it } from 'vitest';
import type { SongMarker, SungNote } from '../domain/audio';
import { applyLeadOff, leadOffGain, leadOffPeaks, LeadOffSections } from '../domain/song/leadOff';
import { AuditionQueue, PREVIEW_INCOMPLETE, PREVIEW_TIMING, readPreviewReply } from '../playback/noteAudition';
import { CLICK_RATE, MetronomeClick } from '../playback/metronome';

const note = (id: string, startSeconds: number, endSeconds: number) => ({ id, startSeconds, endSeconds }) as SungNote;
const marker = (id: string, seconds: number): SongMarker => ({ id, label: id, seconds });

describe('LeadOffSections', () => {
  const markers = [marker('verse', 10), marker('chorus', 20)];
  const spans = (notes: SungNote[], chosen: string[], end = 30) =>
    LeadOffSections(notes, markers, chosen, end).map((s) => [+s.start.toFixed(6), +s.end.toFixed(6)]);

  it('mutes nothing without a chosen section', () => {
    expect(spans([note('a', 12, 13)], [])).toEqual([]);
  });

  it('mutes a whole chosen section, keeping the sung notes around it clear', () => {
    // The note before the chorus keeps 0.25 s after it; the one in the next section 0.45 s before.
    expect(spans([note('a', 9, 9.9), note('b', 20.2, 22)], ['verse'])).toEqual([[10.15, 19.75]]);
    expect(spans([], ['song-start'])).toEqual([[0, 10]]);
  });

  it('joins two adjacent off notes over their shared gap; a kept note between off notes keeps half the gap', () => {
    // b and c are off (verse) and the gap before b runs from 0; a kept note d in the chorus sits
    // 0.3 s after c, so it keeps half of that gap, 0.15 s.
    const notes = [note('b', 12, 13), note('c', 19, 19.9), note('d', 20.2, 21)];
    expect(spans(notes, ['verse'])).toEqual([[0, 20.05]]);
  });

  it('drops pieces shorter than 30 ms', () => {
    // A kept note's protection leaves 20 ms of a short section free: too short to mute.
    expect(LeadOffSections([note('k', 0.5, 9.78)], [marker('v', 10), marker('c', 10.05)], ['v'], 30)).toEqual([]);
  });
});

describe('lead-off fades', () => {
  const spans = [{ start: 0.05, end: 0.15 }];
  it('silences the span with raised-cosine edges of at most 15 ms', () => {
    const rate = 1000;
    const input = new Float32Array(200).fill(1);
    const [channel] = applyLeadOff([input], rate, spans);
    expect(input[100]).toBe(1);
    expect(channel![49]).toBe(1);
    expect(channel![50]).toBeCloseTo(1, 6);
    expect(channel![55]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 5) / 15), 6);
    expect(Array.from(channel!.subarray(65, 136)).every((v) => v === 0)).toBe(true);
    expect(channel![145]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 5) / 15), 6);
    expect(channel![150]).toBe(1);
  });

  it('shortens the fades to half of a short span', () => {
    const [channel] = applyLeadOff([new Float32Array(30).fill(1)], 1000, [{ start: 0.01, end: 0.02 }]);
    expect(channel![15]).toBeCloseTo(0, 6);
    expect(channel![12]).toBeCloseTo(0.5 + 0.5 * Math.cos((Math.PI * 2) / 5), 6);
    expect(leadOffGain([{ start: 0.01, end: 0.02 }], 0.015)).toBe(0);
  });

  it('draws the fade into waveform columns that overlap a span', () => {
    const columns = [{ min: -1, max: 1 }, { min: -1, max: 1 }, { min: -1, max: 1 }, { min: -1, max: 1 }];
    const faded = leadOffPeaks(columns, 0.2, spans).map((column) => column.max);
    [1, 0.75, 0.75, 1].forEach((expected, index) => expect(faded[index]).toBeCloseTo(expected, 9));
    expect(leadOffPeaks(columns, 0, spans)).toEqual(columns);
  });
});

describe('MetronomeClick', () => {
  it('clicks on every beat: 1500 Hz at full level on the bar, 1000 Hz at 0.7 otherwise', () => {
    const click = MetronomeClick(2, 120, 0, 4);
    expect(click.length).toBe(2 * CLICK_RATE);
    const peakNear = (seconds: number) => Math.max(...click.subarray(Math.round(seconds * CLICK_RATE), Math.round(seconds * CLICK_RATE) + 256).map(Math.abs));
    expect(peakNear(0)).toBeGreaterThan(0.5);
    expect(peakNear(0.5)).toBeLessThan(peakNear(0) * 0.75);
    expect(peakNear(0.5)).toBeGreaterThan(0.3);
    expect(click.subarray(300, 4000).every((v) => v === 0)).toBe(true);
    // A sample of the bar click, computed by hand.
    const k = 20;
    expect(click[k]).toBeCloseTo(Math.sin((2 * Math.PI * 1500 * k) / 8000) * Math.min(1, k / 12) * (1 - k / 256) ** 3, 6);
  });

  const silent: [string, number, number, number, number][] = [
    ['no duration', 0, 120, 0, 0],
    ['a tempo of 0', 1, 0, 0, 8000],
    ['a phase that is not finite', 1, 120, Number.NaN, 8000],
  ];
  it.each(silent)('is silent with %s', (_name, duration, bpm, phase, length) => {
    const click = MetronomeClick(duration, bpm, phase);
    expect(click.length).toBe(length);
    expect(click.every((v) => v === 0)).toBe(true);
  });

  it('cuts a click at the very end of the song at the last sample', () => {
    const click = MetronomeClick(0.51, 120, 0);
    expect(click.length).toBe(Math.ceil(0.51 * CLICK_RATE));
    expect(click[click.length - 1]).not.toBe(0);
  });
});

describe('note audition queue', () => {
  it('runs the first and the latest of three rapid requests; the first is no longer current', async () => {
    const seen: [number, boolean][] = [];
    let release: () => void = () => {};
    const failed: unknown[] = [];
    const queue = new AuditionQueue<number>(async (value, current) => {
      if (value === 1) await new Promise<void>((resolve) => (release = resolve));
      seen.push([value, current()]);
      if (value === 1) throw new Error('late');
    }, (error) => failed.push(error));
    queue.submit(1);
    queue.submit(2);
    queue.submit(3);
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(seen).toEqual([[1, false], [3, true]]);
    expect(failed).toEqual([]);
  });

  const replies: [string, Uint8Array, string | number][] = [
    ['51 bytes', new Uint8Array(51), PREVIEW_INCOMPLETE],
    ['exactly 52 bytes', withStart(1.25, 52), 1.25],
    ['a negative start', withStart(-0.5, 60), PREVIEW_TIMING],
    ['a start that is not finite', withStart(Number.POSITIVE_INFINITY, 60), PREVIEW_TIMING],
  ];
  it.each(replies)('a preview reply of %s', (_name, bytes, expected) => {
    if (typeof expected === 'string') expect(() => readPreviewReply(bytes)).toThrow(expected);
    else expect(readPreviewReply(bytes)).toMatchObject({ startSeconds: expected, wav: bytes.subarray(8) });
  });
});

function withStart(seconds: number, length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  new DataView(bytes.buffer).setFloat64(0, seconds, true);
  return bytes;
}
