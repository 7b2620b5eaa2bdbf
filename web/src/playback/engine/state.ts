// The engine's whole state outside React, passed to every part of the engine: the inputs last
// given, the opened recording, and the part the page sees (`exposed`), which only `set` changes.
import type { ChainReport } from '../../domain/chain';
import type { Speed } from '../../domain/frame';
import type { MixMeters } from '../../domain/mix';
import type { EngineInputs } from '../../domain/playback/inputs';
import type { EngineRecord } from './record';

const NO_METERS: MixMeters = Object.freeze({ compressionDb: 0, spaceDb: 0, limitingDb: 0, spaceBands: [] }) as MixMeters;

interface Exposed {
  playing: boolean;
  position: number;
  error: string | null;
  playError: string | null;
  mixReady: boolean;
  meters: MixMeters;
  originalReady: boolean;
  correctedReady: boolean;
  backingReady: boolean;
  backingError: string | null;
  auditioning: boolean;
  /** When a playing note audition will have been heard to its end, on the page's clock (`performance.now`). */
  auditionEnd: number | null;
  pluginError: string | null;
  latency: number;
  chainReports: Readonly<Record<string, ChainReport>>;
  /** Every chain sync since the last change has settled. */
  pluginReady: boolean;
}

export const INITIAL: Exposed = {
  playing: false, position: 0, error: null, playError: null, mixReady: false, meters: NO_METERS, originalReady: false,
  correctedReady: false, backingReady: false, backingError: null, auditioning: false, auditionEnd: null, pluginError: null, latency: 0,
  chainReports: {}, pluginReady: false,
};

export interface EngineState {
  record: EngineRecord | null;
  inputs: EngineInputs;
  exposed: Exposed;
  /** Raised by every pause and start: a start or audition that awaited checks it is still the latest. */
  generation: number;
  /** The speed chosen while no recording is open, taken by the next one. */
  speed: Speed;
  refresh: ReturnType<typeof setInterval> | null;
  /** Told after every change of `exposed` or of what the record shows. */
  changed: () => void;
}

export function engineState(inputs: EngineInputs, changed: () => void): EngineState {
  return { record: null, inputs, exposed: { ...INITIAL }, generation: 0, speed: 1, refresh: null, changed };
}

export function set(engine: EngineState, patch: Partial<Exposed>): void {
  engine.exposed = { ...engine.exposed, ...patch };
  engine.changed();
}

/** Whether `record` is still the engine's open recording: work for a closed one is dropped. */
export function live(engine: EngineState, record: EngineRecord): boolean {
  return engine.record === record && !record.closed;
}
