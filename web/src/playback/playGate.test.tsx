// @vitest-environment jsdom
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { playDecision, usePlayGate, type SingerAudioStatus } from './playGate';

describe('play and the singers’ audio', () => {
  it.each([
    ['pause always goes through', true, true, { loading: true, error: 'x' }, 'toggle'],
    ['no singers: nothing to wait for', false, false, { loading: true, error: null }, 'toggle'],
    ['singers still decoding', false, true, { loading: true, error: null }, 'wait'],
    ['singers ready', false, true, { loading: false, error: null }, 'toggle'],
    ['singers failed', false, true, { loading: false, error: 'Could not decode.' }, 'refuse'],
  ] as const)('%s', (_name, playing, hasSingers, audio, decision) => {
    expect(playDecision(playing, hasSingers, audio)).toBe(decision);
  });

  const gate = { press: () => {}, waiting: false, setAudio: (_audio: SingerAudioStatus) => {} };
  function Host({ playPause }: { playPause: () => void }) {
    const [audio, setAudio] = useState<SingerAudioStatus>({ loading: true, error: null });
    const { playPause: press, waiting } = usePlayGate(playPause, false, true, audio);
    Object.assign(gate, { press, waiting, setAudio });
    return null;
  }

  it('starts a press made while decoding once the audio is ready', () => {
    const playPause = vi.fn();
    render(<Host playPause={playPause} />);
    act(() => gate.press());
    expect(gate.waiting).toBe(true);
    expect(playPause).not.toHaveBeenCalled();
    act(() => gate.setAudio({ loading: false, error: null }));
    expect(playPause).toHaveBeenCalledTimes(1);
    expect(gate.waiting).toBe(false);
  });

  it('drops a waiting press when decoding fails, or when play is pressed again', () => {
    const playPause = vi.fn();
    render(<Host playPause={playPause} />);
    act(() => gate.press());
    act(() => gate.setAudio({ loading: false, error: 'The singer’s audio could not be decoded.' }));
    expect(gate.waiting).toBe(false);
    act(() => gate.setAudio({ loading: true, error: null }));
    act(() => gate.press());
    act(() => gate.press());
    act(() => gate.setAudio({ loading: false, error: null }));
    expect(playPause).not.toHaveBeenCalled();
  });
});
