// Argument and reply records of the commands whose subsystems own them (sessions, vocal tracks,
// harmony, plug-in chains, voice conversion). Only the fields the command client relies on are
// spelled out; the owning modules refine them.
import type {
  AudioMetadata,
  HarmonyRequest,
  PitchAnalysis,
  CorrectedAudio,
  TuningSettings,
} from '../domain/audio';
import type { ChainSpec } from '../domain/chain';

export type { ChainSpec };
export type { RegionHints, RvcProgress, RvcStatus } from '../domain/voice/records';

export interface RenderRequest {
  renderId: string;
  /** A render whose audio the caller holds: the reply may then carry only the frames that differ from it. */
  baseRenderId?: string;
}

export interface NotePreviewRequest {
  analysisId: string;
  noteIds: string[];
  settings: TuningSettings;
}

/** render_harmony's argument: the harmony request's keys at one level, plus rvcInput. */
export type HarmonyRenderRequest = Omit<HarmonyRequest, 'noteSemitones'> & { rvcInput: boolean };

export type { HarmonyRenderStats } from '../domain/harmony/voice';

export interface ImportVocalRequest {
  id: string;
  sourcePath: string;
}

interface VocalSaveEntry {
  id: string;
  assetId: string;
  analysisId: string | null;
  renderId: string | null;
}

export interface SaveRequest {
  path: string;
  assetId: string;
  analysisId: string | null;
  renderId: string | null;
  ui: unknown;
  backingId: string | null;
  harmonyFiles: string[];
  vocals: VocalSaveEntry[];
}

interface VocalManifest {
  id: string;
  audio: AudioMetadata;
  analysis?: PitchAnalysis | null;
  render?: CorrectedAudio | null;
}

interface SessionManifest {
  audio: AudioMetadata;
  analysis?: PitchAnalysis | null;
  render?: CorrectedAudio | null;
  ui: unknown;
  vocals?: VocalManifest[];
  [key: string]: unknown;
}

export interface PreparedReply {
  ticket: string;
  manifest: SessionManifest;
}

export interface StagedBacking {
  backingId: string;
}

export interface HarmonyFileRequest {
  sourcePath: string;
  fileId: string;
}

export interface PluginInfo {
  classId: string;
  name: string;
  vendor: string;
  subCategories: string;
  version: string;
  bundle: string;
}

export interface ChainAudioRequest {
  renderId: string;
  chain: ChainSpec;
}

/** What a running chain reports: total and per-slot latency in samples, and sidechain inputs. */
export interface GraphReport {
  latency: number;
  slots: Record<string, number>;
  /** Slot id to true when that slot's plug-in has a sidechain input. */
  sidechain: Record<string, boolean>;
}

export interface OpenResult extends GraphReport {
  id: number;
  endpoint: string;
}

export interface Vst3JobRequest {
  renderId: string;
  pluginState: string | null;
  position: number;
  autoplay: boolean;
}
