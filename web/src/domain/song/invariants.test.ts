import { describe, expect, it } from 'vitest';
import { emptyChain } from '../chain';
import {
  INITIAL_MIX,
  defaultSessionState,
  defaultSettings,
  newVocalTrack,
  sessionReducer,
  type LiveMixSettings,
  type SessionAction,
  type VocalTrack,
} from '../session';
import { initialSong, leadVocal, songReducer, type SongAction, type SongState } from './state';

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const audio = (assetId: string, durationSeconds: number) => ({
  assetId, fileName: `${assetId}.wav`, format: 'wav' as const, durationSeconds, sampleRateHz: 44100, channels: 1, bitDepth: 16,
});
const LEAD = sessionReducer(defaultSessionState(CAPABLE), { type: 'import/succeeded', audio: audio('lead', 10) });
const singer = (id: string, offsetSeconds: number, seconds: number): VocalTrack => ({
  ...newVocalTrack(id, audio(id, seconds), CAPABLE, defaultSettings()),
  offsetSeconds,
});

function run(state: SongState, ...actions: SongAction[]): SongState {
  return actions.reduce(songReducer, state);
}

/** A song with the lead, the singers and the lead's loop. */
function song(singers: VocalTrack[], loop: { startSeconds: number; endSeconds: number } | null): SongState {
  const looped: SessionAction = { type: 'review/loop', loop };
  return run(initialSong, { type: 'singers/set', singers }, { type: 'lead', action: { type: 'session/restored', session: sessionReducer(LEAD, looped) } });
}

const loopOf = (state: SongState) => leadVocal(state).review.loop;

describe('the loop stays inside the song', () => {
  const far = singer('singer-a', 6, 10);
  type Loop = { startSeconds: number; endSeconds: number } | null;
  const moved = (offsetSeconds: number): SongAction => ({ type: 'singer/changed', id: 'singer-a', fields: { offsetSeconds } });
  // [name, the loop, the change, the loop after it]
  const cases: [string, Loop, SongAction, Loop][] = [
    ['a singer moved earlier cuts the loop at the new end', { startSeconds: 4, endSeconds: 14 }, moved(2), { startSeconds: 4, endSeconds: 12 }],
    ['the singer removed cuts it at the lead’s end', { startSeconds: 4, endSeconds: 14 }, { type: 'singers/set', singers: [] },
      { startSeconds: 4, endSeconds: 10 }],
    ['the singer removed takes a loop past the lead away', { startSeconds: 12, endSeconds: 14 }, { type: 'singers/set', singers: [] }, null],
    ['a singer moved later leaves it alone', { startSeconds: 4, endSeconds: 14 }, moved(8), { startSeconds: 4, endSeconds: 14 }],
  ];
  it.each(cases)('%s', (_name, loop, action, after) => {
    const before = song([far], loop);
    expect(loopOf(before)).toEqual(loop);
    expect(loopOf(run(before, action))).toEqual(after);
  });

  it('keeps an opened loop that reaches into an opened singer', () => {
    const lead = sessionReducer(LEAD, { type: 'review/loop', loop: { startSeconds: 2, endSeconds: 15 } });
    const opened = run(initialSong, { type: 'song/opened', lead, singers: [far], mix: INITIAL_MIX, view: null });
    expect(loopOf(opened)).toEqual({ startSeconds: 2, endSeconds: 15 });
  });
});

describe("a removed singer's chain", () => {
  const chains = { 'singer-a': emptyChain(), 'singer-b': emptyChain() };
  const mix = { ...INITIAL_MIX, vocalChains: chains } as LiveMixSettings;

  it('goes with the singer, and the last one takes the field with it', () => {
    const both = run(initialSong, { type: 'singers/set', singers: [singer('singer-a', 0, 4), singer('singer-b', 0, 4)] }, { type: 'mix/set', mix });
    const one = run(both, { type: 'singers/set', singers: [singer('singer-b', 0, 4)] });
    expect(Object.keys(one.mix.vocalChains ?? {})).toEqual(['singer-b']);
    expect('vocalChains' in run(one, { type: 'singers/set', singers: [] }).mix).toBe(false);
  });

  it("keeps an opened session's singers' chains and drops the others", () => {
    const opened = run(initialSong, { type: 'song/opened', lead: LEAD, singers: [singer('singer-a', 0, 4)], mix, view: null });
    expect(Object.keys(opened.mix.vocalChains ?? {})).toEqual(['singer-a']);
  });
});

describe("the backing's decoding id", () => {
  const bytes = new Uint8Array([1, 2, 3]);
  const other = new Uint8Array([4]);
  const withBacking = (backing: LiveMixSettings['backing'], backingId?: string): SongAction => ({
    type: 'mix/set', mix: { ...INITIAL_MIX, backing }, ...(backingId === undefined ? {} : { backingId }),
  });

  it('takes a loaded file’s id and keeps it while only the staged id or the level changes', () => {
    const loaded = run(initialSong, withBacking({ fileName: 'b.wav', bytes }, 'backing-7'));
    expect(loaded.backing).toEqual({ fileName: 'b.wav', bytes, id: 'backing-7' });
    const staged = run(loaded, withBacking({ fileName: 'b.wav', bytes, stagedId: 's-1' }));
    expect(staged.backing).toEqual({ fileName: 'b.wav', bytes, stagedId: 's-1', id: 'backing-7' });
    const louder = run(staged, { type: 'mix/set', mix: { ...staged.mix, backingLevel: 0.5 } });
    expect(louder.backing).toBe(staged.backing);
  });

  it('gives new bytes without an id an id of their own, a different one each time, and none without a backing', () => {
    const first = run(initialSong, withBacking({ fileName: 'b.wav', bytes }));
    const second = run(first, withBacking({ fileName: 'c.wav', bytes: other }));
    expect(first.backing?.id).toBeTruthy();
    expect(second.backing?.id).toBeTruthy();
    expect(second.backing?.id).not.toBe(first.backing?.id);
    expect(run(second, withBacking(null)).backing).toBeNull();
    expect(run(second, { type: 'song/reset' }).backing).toBeNull();
  });
});
