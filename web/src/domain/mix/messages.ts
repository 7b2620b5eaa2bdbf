// Every message of the mix processor, tagged by `type`: what the page posts to the "vocal-mix"
// node, what the node posts back, and what runs on a stage's channel to its streaming worker.
// The processor still reads each field warily, since a port carries whatever is posted to it.
import type { KeySource } from './stages';

export interface ClockLoop {
  startSeconds: number;
  endSeconds: number;
}

/** Where the song stands against the audio context's clock. */
export interface SongClock {
  running: boolean;
  /** Context seconds at which `offset` is reached. */
  when: number;
  /** Song seconds at `when`. */
  offset: number;
  speed: number;
  loop: ClockLoop | null;
}

/** A note whose gain is previewed live: the rendered gain and the one wanted. */
export interface NoteGainRegion {
  noteId: string;
  startSeconds: number;
  endSeconds: number;
  gainDb: number;
  desiredDb: number;
  /** Only when the render reports one; absent means version 1. */
  envelopeVersion?: number;
  sampleRateHz?: number;
}

/** A voice slot's routing, in input order. */
export interface VoiceRoute {
  pan: number;
  gain: number;
  /** Its track stage, or -1 for none. */
  stage: number;
  vocal: boolean;
  stereo: boolean;
}

export interface SpaceBandMeter {
  hz: number;
  reductionDb: number;
}

export interface MixMeters {
  compressionDb: number;
  spaceDb: number;
  limitingDb: number;
  spaceBands: SpaceBandMeter[];
}

/** The lead's two lanes of note gains: lane 0 the corrected lead, lane 2 the original. */
export type NoteGainLaneNumber = 0 | 2;

/** A stage's processed block, from its streaming worker (or relayed by the page). */
interface StageOutput {
  type: 'vst-output';
  id: number;
  start: number;
  latency: number;
  pcm: Float32Array;
}

/** What the page posts to the processor. */
export type MixCommand =
  /** The effect settings (the page's mix effects record) and the limiter's ceiling. */
  | { type: 'effects'; settings: object; ceiling: number }
  | { type: 'audibility'; vocalBus: boolean; backing: boolean; lead: boolean }
  | { type: 'note-gains'; lane: NoteGainLaneNumber; regions: readonly NoteGainRegion[] }
  | { type: 'note-clock'; lane: NoteGainLaneNumber; clock: SongClock }
  | { type: 'voices'; voices: readonly VoiceRoute[] }
  | { type: 'lead-mute'; spans: readonly number[] }
  /** Session `id` 0 detaches the stage; `port` is the stage's end of its worker channel. */
  | { type: 'vst-config'; stage: number; id: number; latency?: number; port?: MessagePort }
  | { type: 'vst-failed'; id: number }
  | { type: 'vst-active'; stage: number; active: boolean }
  | { type: 'vst-key'; stage: number; source: KeySource }
  | { type: 'vst-clock'; clock: SongClock; sections: boolean }
  | { type: 'vst-transport'; running: boolean }
  | StageOutput;

/** What the processor posts to the page. */
export type MixReport =
  | { type: 'ready' }
  | { type: 'meters'; meters: MixMeters }
  | { type: 'vst-delay'; frames: number }
  | { type: 'vst-error'; stage: number; message: string }
  | { type: 'vst-fallback'; stage: number; active: boolean };

/** A packet of a stage's input for its streaming worker: 2 channels, or 4 with the key signal. */
export interface StageInput {
  type: 'vst-input';
  id: number;
  start: number;
  /** Song seconds at the packet's first frame, or -1 while stopped. */
  song: number;
  pcm: Float32Array;
  channels: 2 | 4;
}

/** What runs on a stage's channel between the processor and its streaming worker. */
export type StageMessage = StageInput | StageOutput | { type: 'vst-failed'; id: number };

/** The message's tag when it is a tagged record, else null. */
export function messageType(data: unknown): string | null {
  return typeof data === 'object' && data !== null && typeof (data as { type?: unknown }).type === 'string'
    ? (data as { type: string }).type
    : null;
}
