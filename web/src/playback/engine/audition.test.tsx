// @vitest-environment jsdom
// Note auditions in place of the lead, with the backing under them, and the backing heard at a
// trial offset.
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../../testing/render';
import { clock, FakeSource, QUANTUM, RATE, transports, usePlaybackFakes } from '../../testing/playbackFakes';
import { Engine, handle, untilRead } from '../../testing/playbackHarness';
import { auditionEnvelope } from './audition';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

const heardSources = () => FakeSource.all.filter((source) => source.heard !== null && !source.stopped);

describe('a note audition', () => {
  it('keeps a note audition and the backing under it together when the page is held up between them', async () => {
    render(<Engine />);
    await untilRead();
    const allowed = handle.engine!.beginNotePreview();
    clock.stalls[clock.starts + 1] = 40 * QUANTUM;
    await act(async () => void (await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    const song = transports.at(-1)!;
    expect(song.offset).toBe(1);
    // The preview's first frame is the song's second 1, where the backing is started.
    const heard = heardSources().map((source) => source.heard);
    const at = Math.round(song.when * RATE);
    expect(heard).toEqual([{ frame: at, offset: 0 }, { frame: at, offset: RATE }]);
  });

  it('is not played once anything paused or started after it was begun, and ends with stopNotePreview', async () => {
    render(<Engine />);
    await untilRead();
    const stale = handle.engine!.beginNotePreview();
    await act(async () => handle.engine!.pause());
    let played: boolean | undefined;
    await act(async () => void (played = await handle.engine!.auditionNote(new Uint8Array(4), 1, stale)));
    expect(played).toBe(false);
    expect(heardSources()).toEqual([]);

    const allowed = handle.engine!.beginNotePreview();
    await act(async () => void (played = await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    expect(played).toBe(true);
    expect(handle.engine!.auditioningNote).toBe(true);
    await act(async () => handle.engine!.stopNotePreview());
    expect(handle.engine!.auditioningNote).toBe(false);
    expect(handle.engine!.playing).toBe(false);
    expect(transports.at(-1)!.running).toBe(false);
  });

  it('tells when the audition will have been heard to its end, and forgets it once stopped', async () => {
    render(<Engine />);
    await untilRead();
    expect(handle.engine!.auditionEndsAt).toBeNull();
    const allowed = handle.engine!.beginNotePreview();
    const before = performance.now();
    await act(async () => void (await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    const after = performance.now();
    // From the song's second 1 to its end at 4 s, started 15 ms ahead of the audio clock.
    const heard = 1000 * (transports.at(-1)!.when + 3 - clock.frame / RATE);
    expect(heard).toBeGreaterThan(3000);
    expect(handle.engine!.auditionEndsAt).toBeGreaterThanOrEqual(before + heard - 1);
    expect(handle.engine!.auditionEndsAt).toBeLessThanOrEqual(after + heard + 1);
    await act(async () => handle.engine!.stopNotePreview());
    expect(handle.engine!.auditionEndsAt).toBeNull();
  });

  it.each([
    ['a long note keeps the whole level between two 8 ms fades', 1, { fadeIn: 0.008, fadeOut: 0.992, end: 1 }],
    ['a note of three fades has them end to end', 0.024, { fadeIn: 0.008, fadeOut: 0.016, end: 0.024 }],
    ['a shorter note rises over its first third and falls over the rest', 0.006, { fadeIn: 0.002, fadeOut: 0.002, end: 0.006 }],
  ])('has an envelope where %s', (_name, length, corners) => {
    const envelope = auditionEnvelope(length);
    expect(envelope.fadeIn).toBeCloseTo(corners.fadeIn, 12);
    expect(envelope.fadeOut).toBeCloseTo(corners.fadeOut, 12);
    expect(envelope.end).toBe(corners.end);
  });
});

describe('the backing at a trial offset', () => {
  it('plays the lead from the position asked for with the backing placed at the offset tried', async () => {
    render(<Engine initial={{ voices: [] }} />);
    await untilRead();
    await act(async () => handle.engine!.auditionOffset(0.5, 2));
    const song = transports.at(-1)!;
    expect(song).toMatchObject({ running: true, offset: 2 });
    expect(handle.engine!.playing).toBe(true);
    expect(heardSources()).toHaveLength(2);
  });
});
