// @vitest-environment jsdom
import { useState } from 'react';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { engineInputs } from '../testing/engineInputs';
import { act, render } from '../testing/render';
import type { EngineInputs } from '../domain/playback/inputs';

const monitor = vi.fn();
vi.mock('./MixProcessorHost', () => ({
  MixProcessorHost: {
    create: () =>
      Promise.resolve({
        monitor, noteGains() {}, voices() {}, leadMute() {}, update() {}, close() {}, flush() {}, latency: 0,
        retainChains() {}, syncChain: () => Promise.resolve(), reloadChain: () => Promise.resolve(),
      }),
  },
}));
vi.mock('../shell', () => ({
  DesktopService: {
    originalAudioStream: () => new Promise(() => {}),
    correctedAudioStream: () => new Promise(() => {}),
  },
}));

const { usePlaybackEngine } = await import('./PlaybackEngine');

/** Just enough of an audio context for opening a recording. */
class QuietContext {
  currentTime = 0;
  sampleRate = 44_100;
  destination = {};
  createDelay() {
    return { delayTime: { value: 0 }, connect() {}, disconnect() {} };
  }
  decodeAudioData() {
    return new Promise(() => {});
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    return Promise.resolve();
  }
}

const saved = (globalThis as { AudioContext?: unknown }).AudioContext;
beforeAll(() => void ((globalThis as { AudioContext?: unknown }).AudioContext = QuietContext));
afterAll(() => void ((globalThis as { AudioContext?: unknown }).AudioContext = saved));


const control = { setBacking: (_backing: EngineInputs['backing']) => {} };
function Engine() {
  const [backing, setBacking] = useState<EngineInputs['backing']>(null);
  control.setBacking = setBacking;
  usePlaybackEngine(engineInputs({ backing }));
  return null;
}

describe('the engine’s backing gate', () => {
  it('follows a backing chosen or removed after the processor started', async () => {
    render(<Engine />);
    await act(async () => {});
    const hasBacking = () => monitor.mock.calls.at(-1)?.[1];
    expect(hasBacking()).toBe(false);
    await act(async () => control.setBacking({ id: 'b1', bytes: new Uint8Array(8) }));
    expect(hasBacking()).toBe(true);
    await act(async () => control.setBacking(null));
    expect(hasBacking()).toBe(false);
  });
});
