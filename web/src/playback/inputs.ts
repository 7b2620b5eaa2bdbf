// What the page gives the playback engine: the lead, the mix, the voices, the backing, the chains
// and the loop, as one record the engine compares with the last one it was given.
import type { BarGrid } from '../domain/barGrid';
import type { NoteGain, SongMarker } from '../domain/audio';
import type { BakedGainRegion } from '../domain/noteGain/regions';
import type { MixCommon } from '../domain/session/sessionUi';
import type { LeadMuteSpan } from '../song/leadOff';
import type { LiveChain } from './liveChains';

/** A harmony voice or a singer as the engine plays it. */
export interface PlaybackVoice {
  id: string;
  buffer: AudioBuffer | null;
  /** Linear level of the track, before mute and solo. */
  gain: number;
  pan: number;
  peak: number;
  /** True for an additional singer, false for a harmony voice. */
  vocal: boolean;
  mute: boolean;
  solo: boolean;
}

/** The mix settings the engine reads. */
type EngineMix = Pick<
  MixCommon,
  'vocalLevel' | 'backingLevel' | 'offset' | 'vocalMuted' | 'vocalSolo' | 'backingMuted' | 'backingSolo' | 'metronome' | 'metronomeLevel' | 'effects'
>;

interface EngineGrid {
  bpm: number;
  phaseSeconds: number;
  grid: BarGrid;
}

interface EngineNoteGains {
  renderId: string | null;
  base: readonly BakedGainRegion[];
  desired: readonly NoteGain[];
  ids: readonly string[];
}

export interface LoopRange {
  startSeconds: number;
  endSeconds: number;
}

export interface EngineInputs {
  assetId: string | null;
  renderId: string | null;
  source: 'original' | 'corrected';
  enabled: boolean;
  loop?: LoopRange | null;
  mix: EngineMix;
  /** The song length the lead is padded to. */
  durationSeconds: number;
  /** The lead recording's rate: the live mix runs at it, so its tracks play sample for sample. */
  sampleRate?: number | null;
  grid?: EngineGrid | null;
  noteGains?: EngineNoteGains;
  voices?: readonly PlaybackVoice[];
  leadOffSpans?: readonly LeadMuteSpan[];
  /** The backing track's bytes under an id that changes with the file. */
  backing?: { id: string; bytes: Uint8Array } | null;
  /** Every plug-in chain of the mix, run live by the mix host. */
  chains?: readonly LiveChain[];
  /** The song markers the chains' lane sections follow. */
  markers?: readonly SongMarker[];
}

/** Decoded audio the engine holds at its context's rate, for work that would otherwise decode it again. */
export interface HeldLeadAudio {
  /** The lead's recording, padded with silence to the song's length. */
  original: { assetId: string; buffer: AudioBuffer } | null;
  /** The lead's latest render in the engine, padded likewise. */
  corrected: { renderId: string; buffer: AudioBuffer } | null;
  /** The backing as decoded (not aligned), with the bytes it was decoded from. */
  backing: { bytes: Uint8Array; buffer: AudioBuffer } | null;
}
