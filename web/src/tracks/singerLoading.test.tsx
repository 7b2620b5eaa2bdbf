// @vitest-environment jsdom
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { defaultSessionState } from '../domain/session';
import { DesktopService } from '../shell';
import { act, render } from '../testing/render';
import { useSingerBuffers } from './singerBuffers';
import { newVocalTrack, type VocalTrack } from './vocalTracks';

const AUDIO = { assetId: 'a', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 1, sampleRateHz: 8000, channels: 1, bitDepth: 16 };
const CAPS = { import: true, analysis: true, tuning: true, playback: true, export: true };

describe('the singers loading', () => {
  // What waits for the singers (play, the harmony voices) sees them loading from the very render
  // that brings them, not only once the read's effect has run.
  it('counts singers as loading from the first render that has them until their read has ended', async () => {
    let finish: (failure: unknown) => void = () => {};
    vi.spyOn(DesktopService, 'originalAudioStream').mockImplementation(() => new Promise((_resolve, reject) => (finish = reject)));
    const seen: boolean[] = [];
    let give: (tracks: VocalTrack[]) => void = () => {};
    function Probe() {
      const [tracks, setTracks] = useState<VocalTrack[]>([]);
      give = setTracks;
      seen.push(useSingerBuffers(tracks, 8000, 1, 'original').loading);
      return null;
    }
    render(<Probe />);
    expect(seen.every((loading) => !loading)).toBe(true);
    const before = seen.length;
    const singer = newVocalTrack('singer-1', AUDIO, CAPS, defaultSessionState().settings);
    act(() => give([singer]));
    expect(seen.length).toBeGreaterThan(before);
    expect(seen.slice(before).every((loading) => loading)).toBe(true);
    await act(async () => {
      finish({ code: 'io', operation: 'original_audio', message: 'gone' });
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(seen.at(-1)).toBe(false);
    act(() => give([]));
    expect(seen.at(-1)).toBe(false);
  });
});
