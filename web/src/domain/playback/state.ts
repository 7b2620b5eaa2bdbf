// What the page shows of the playback engine, kept in the store beside the song: the engine is
// made once as a service and reports every change of its state here.
import type { PeakColumn } from '../audio/peaks';
import type { ChainReport } from '../chain';
import type { Speed } from '../frame';
import type { MixMeters } from '../mix';

/** What the page shows of the engine. */
export interface PlaybackState {
  ready: boolean;
  error: string | null;
  originalReady: boolean;
  correctedReady: boolean;
  playing: boolean;
  position: number;
  speed: Speed;
  loadedAssetId: string | null;
  mixReady: boolean;
  mixMeters: MixMeters;
  /** The original lead's waveform columns. */
  peaks: readonly PeakColumn[];
  originalBuffer: AudioBuffer | null;
  backingBuffer: AudioBuffer | null;
  /** The decoded backing's waveform columns. */
  backingPeaks: readonly PeakColumn[];
  backingReady: boolean;
  backingError: string | null;
  auditioningNote: boolean;
  /** While a note is auditioned: when it will have been heard to its end, on the page's clock (`performance.now`). */
  auditionEndsAt: number | null;
  pluginError: string | null;
  latencySeconds: number;
  /** What each running chain reports, by chain key. */
  chainReports: Readonly<Record<string, ChainReport>>;
  /** The voices' audio the engine holds now, in voice order: a play starts with exactly these. */
  voiceBuffers: readonly (AudioBuffer | null)[];
}

export type PlaybackAction = { type: 'playback/changed'; playback: PlaybackState };

/** Null until the engine first reports: the page reads the engine itself until then. */
export function playbackReducer(state: PlaybackState | null, action: PlaybackAction): PlaybackState | null {
  return action.type === 'playback/changed' ? action.playback : state;
}
