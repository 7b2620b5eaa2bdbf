// The playback engine made once for a component and updated after each of its renders, with a singer and a backing beside the
// lead; `handle` reaches the engine and changes its inputs. Import after mocking the engine's host
// and shell modules with testing/playbackFakes.
import { act, useEffect, useReducer, useState } from 'react';
import { createPlaybackEngine, type PlaybackEngine } from '../playback/PlaybackEngine';
import type { EngineInputs, PlaybackVoice } from '../domain/playback/inputs';
import { engineInputs } from './engineInputs';
import { FakeBuffer, RATE } from './playbackFakes';
import { nextTask } from '../shell/slices';

export const singer: PlaybackVoice = {
  id: 's1', buffer: new FakeBuffer({ length: 4 * RATE }) as unknown as AudioBuffer, gain: 0.5, pan: -0.35, peak: 0.5, vocal: true, mute: false, solo: false,
};
export const inputs = engineInputs({ voices: [singer], backing: { id: 'b1', bytes: new Uint8Array(4) } });

export const handle: { engine: PlaybackEngine | null; inputs: EngineInputs; change: (patch: Partial<EngineInputs>) => void } = {
  engine: null,
  inputs,
  change: () => {},
};

/**
 * Waits, a task at a time, until the engine has read the opened recording: the original with its
 * waveform, and the backing aligned to it when there is one (or until either failed). Both are
 * made in slices that let other tasks run between them.
 */
export async function untilRead(): Promise<void> {
  const read = () => {
    const engine = handle.engine;
    if (engine === null) return false;
    if (engine.error !== null) return true;
    return engine.originalReady && (handle.inputs.backing == null || engine.backingReady || engine.backingError !== null);
  };
  const limit = Date.now() + 120_000;
  while (!read()) {
    if (Date.now() > limit) throw new Error('The engine never read the recording.');
    await act(async () => nextTask());
  }
}

export function Engine({ initial = {} }: { initial?: Partial<EngineInputs> }) {
  const [patch, setPatch] = useState(initial);
  handle.change = (next) => setPatch((previous) => ({ ...previous, ...next }));
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [engine] = useState(() => createPlaybackEngine(rerender));
  const now = { ...inputs, ...patch };
  handle.inputs = now;
  useEffect(() => engine.update(now));
  useEffect(() => () => engine.dispose(), [engine]);
  // Read with this render's inputs: whether playback can start follows them at once.
  handle.engine = { ...engine.state(now), ...engine.commands };
  return null;
}
