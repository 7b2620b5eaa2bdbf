import { describe, expect, it } from 'vitest';
import type { GainPreviewRegion } from '../../domain/noteGain/regions';
import { NoteGainLane, readRegions } from './NoteGainLane';
import type { SongClock } from './songClock';

const RATE = 48000;
const N = 128;
const running = (when = 0, offset = 0, loop: SongClock['loop'] = null): SongClock => ({ running: true, when, offset, speed: 1, loop });

function region(gainDb: number, desiredDb: number, extra: Partial<GainPreviewRegion> = {}): GainPreviewRegion {
  return { noteId: 'n1', startSeconds: 1, endSeconds: 2, gainDb, desiredDb, ...extra };
}

/** The lane's factor on a unit signal at each frame of `seconds`, from context time `from`. */
function factors(lane: NoteGainLane, from: number, seconds: number): Float32Array {
  const blocks = Math.ceil((seconds * RATE) / N);
  const out = new Float32Array(blocks * N);
  const ones = [new Float32Array(N).fill(1)];
  for (let b = 0; b < blocks; b += 1) out.set(lane.process(ones, from + (b * N) / RATE)[0]!, b * N);
  return out;
}

const db = (factor: number) => 20 * Math.log10(factor);

describe('NoteGainLane', () => {
  const middles: [string, GainPreviewRegion, number][] = [
    ['baked +3 now wanted 0 plays −3 dB', region(3, 0, { envelopeVersion: 2 }), -3],
    ['an old render at +4 wanted +4 plays unchanged in the middle', region(4, 4), 0],
    ['an old render at +4 wanted +1 plays −3 dB', region(4, 1, { sampleRateHz: 44100 }), -3],
  ];
  it.each(middles)('%s', (_name, gain, expectedDb) => {
    const lane = new NoteGainLane(RATE);
    lane.setClock(running());
    lane.setRegions([gain]);
    expect(lane.gainAt(1.5)).toBeCloseTo(expectedDb, 9);
    expect(lane.gainAt(0.5)).toBeCloseTo(0, 9);
    // Eased across the boundary over 60 ms either side: halfway at the note's start.
    if (gain.envelopeVersion === 2) expect(lane.gainAt(1)).toBeCloseTo(expectedDb / 2, 9);
  });

  it('passes the input itself while stopped, without regions, or for an equal list', () => {
    const lane = new NoteGainLane(RATE);
    const input = [new Float32Array(N).fill(0.5)];
    expect(lane.process(input, 0)).toBe(input);
    lane.setClock(running());
    expect(lane.process(input, 0)).toBe(input);
    lane.setRegions([region(0, 0, { envelopeVersion: 2 })]);
    expect(lane.process(input, 1.5)[0]![0]).toBe(0.5);
  });

  it('glides a change over 30 ms without a jump, and an equal list restarts nothing', () => {
    const lane = new NoteGainLane(RATE);
    lane.setClock(running());
    lane.setRegions([region(0, -6, { envelopeVersion: 2 })]);
    // 576 blocks end exactly at 1.536 s, where the next block starts.
    factors(lane, 0, 1.536);
    lane.setRegions([region(0, 0, { envelopeVersion: 2 })]);
    const glide = factors(lane, 1.536, 0.05);
    expect(db(glide[0]!)).toBeCloseTo(-6, 2);
    expect(db(glide[Math.round(0.015 * RATE)]!)).toBeCloseTo(-3, 1);
    expect(glide[Math.round(0.031 * RATE)]).toBeCloseTo(1, 9);
    for (let k = 1; k < glide.length; k += 1) expect(Math.abs(glide[k]! - glide[k - 1]!)).toBeLessThan(0.002);
    lane.setRegions([region(0, 0, { envelopeVersion: 2 })]);
    expect(factors(lane, 1.5893, 0.01)[0]).toBeCloseTo(1, 9);
  });

  it('rewinds at a loop jump backwards: right at the loop start', () => {
    const lane = new NoteGainLane(RATE);
    lane.setClock(running(0, 1.4, { startSeconds: 1.4, endSeconds: 1.5 }));
    lane.setRegions([region(0, -6, { envelopeVersion: 2 })]);
    const out = factors(lane, 0, 0.25);
    const wrapped = Math.round(0.1 * RATE) + 5;
    expect(db(out[wrapped]!)).toBeCloseTo(-6, 6);
  });

  it('leaves out malformed regions field by field', () => {
    const good = region(1, 2);
    expect(readRegions([good, null, { ...good, gainDb: 'x' }, { ...good, sampleRateHz: -1 }, { ...good, noteId: 3 }])).toEqual([good]);
  });
});
