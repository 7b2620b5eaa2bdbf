// @vitest-environment jsdom
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { playDecision, usePlayGate, type SingerAudioStatus } from './playGate';

describe('play and the singers’ audio', () => {
  const decoded = { buffer: {} as AudioBuffer };
  const none: readonly { buffer: AudioBuffer }[] = [];
  it.each([
    ['pause always goes through', true, true, { loading: true, error: 'x', buffers: none }, [], 'toggle'],
    ['no singers: nothing to wait for', false, false, { loading: true, error: null, buffers: none }, [], 'toggle'],
    ['singers still decoding', false, true, { loading: true, error: null, buffers: none }, [], 'wait'],
    ['singers ready and held by the engine', false, true, { loading: false, error: null, buffers: [decoded] }, [null, decoded.buffer], 'toggle'],
    ['singers decoded, the engine not holding them yet', false, true, { loading: false, error: null, buffers: [decoded] }, [null], 'wait'],
    ['singers failed', false, true, { loading: false, error: 'Could not decode.', buffers: none }, [], 'refuse'],
  ] as const)('%s', (_name, playing, hasSingers, audio, held, decision) => {
    expect(playDecision(playing, hasSingers, audio, held)).toBe(decision);
  });

  const gate = {
    press: () => {}, waiting: false, setAudio: (_audio: SingerAudioStatus) => {}, setHeld: (_held: (AudioBuffer | null)[]) => {},
  };
  function Host({ playPause }: { playPause: () => void }) {
    const [audio, setAudio] = useState<SingerAudioStatus>({ loading: true, error: null, buffers: [] });
    const [held, setHeld] = useState<(AudioBuffer | null)[]>([]);
    const { playPause: press, waiting } = usePlayGate(playPause, false, true, audio, held);
    Object.assign(gate, { press, waiting, setAudio, setHeld });
    return null;
  }

  it('starts a press made while decoding once the audio is ready', () => {
    const playPause = vi.fn();
    render(<Host playPause={playPause} />);
    act(() => gate.press());
    expect(gate.waiting).toBe(true);
    expect(playPause).not.toHaveBeenCalled();
    act(() => gate.setAudio({ loading: false, error: null, buffers: [] }));
    expect(playPause).toHaveBeenCalledTimes(1);
    expect(gate.waiting).toBe(false);
  });

  it('starts a waiting press only once the engine holds the decoded audio, never on what it held before', () => {
    const playPause = vi.fn();
    const audio = { buffer: {} as AudioBuffer };
    render(<Host playPause={playPause} />);
    act(() => gate.press());
    // Decoded, but the engine takes the new audio a commit later.
    act(() => gate.setAudio({ loading: false, error: null, buffers: [audio] }));
    expect(playPause).not.toHaveBeenCalled();
    expect(gate.waiting).toBe(true);
    act(() => gate.setHeld([audio.buffer]));
    expect(playPause).toHaveBeenCalledTimes(1);
    expect(gate.waiting).toBe(false);
  });

  it('drops a waiting press when decoding fails, or when play is pressed again', () => {
    const playPause = vi.fn();
    render(<Host playPause={playPause} />);
    act(() => gate.press());
    act(() => gate.setAudio({ loading: false, error: 'The singer’s audio could not be decoded.', buffers: [] }));
    expect(gate.waiting).toBe(false);
    act(() => gate.setAudio({ loading: true, error: null, buffers: [] }));
    act(() => gate.press());
    act(() => gate.press());
    act(() => gate.setAudio({ loading: false, error: null, buffers: [] }));
    expect(playPause).not.toHaveBeenCalled();
  });
});
