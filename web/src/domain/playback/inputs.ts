// What the playback engine is given: the song as live playback hears it, selected by the store
// and read by the engine.
import type { NoteGain, SongMarker } from '../audio';
import type { BarGrid } from '../barGrid';
import type { ChainKey, PluginChain } from '../chain';
import type { BakedGainRegion } from '../noteGain/regions';
import type { LoopRange } from '../session/state';
import type { MixCommon } from '../session/sessionUi';
import type { LeadMuteSpan } from '../song/leadOff';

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

/** One of the mix's plug-in chains as the engine runs it live. */
export interface LiveChain {
  key: ChainKey;
  chain: PluginChain | undefined;
  enabled: boolean;
  /** The harmony or singer track's name; empty for the bus chains. */
  name: string;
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
  /** The lead recording's own length: its waveform spans it, not the silence it is padded with. */
  leadSeconds: number;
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
