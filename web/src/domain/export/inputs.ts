// What an export is given of the song: the lead, every harmony voice and singer, the lead-off spans
// and the mix, selected by the store and read by the export job.
import type { LeadMuteSpan } from '../song/leadOff';

export interface ExportLead {
  assetId: string;
  fileName: string;
  sampleRateHz: number;
  durationSeconds: number;
  /** The lead's render when it is current, else null. */
  renderId: string | null;
}

export interface HarmonyInput {
  id: string;
  muted: boolean;
  levelDb: number;
  pan: number;
  /** The rendered voice: mono samples at the lead's rate on the lead's timeline. */
  voice: { status: string; samples: Float32Array | null; conversion: string | null };
}

export interface SingerInput {
  id: string;
  name: string;
  mute: boolean;
  levelDb: number;
  pan: number;
  offsetSeconds: number;
  durationSeconds: number;
  analysisReady: boolean;
  renderCurrent: boolean;
  /** The imported recording, or null while the track holds none. */
  assetId: string | null;
  /** The singer's current render, or null. */
  renderId: string | null;
}

interface ExportMix {
  vocalLevel: number;
  backingLevel: number;
  offset: number;
  effects?: ExportEffects;
  /** The instrumental's file bytes, or null without one. */
  backing: Uint8Array | null;
}

/** The mix processor's effect settings; only the switches the export reads are named here. */
export interface ExportEffects {
  bypass?: boolean;
  space?: { enabled?: boolean };
  [setting: string]: unknown;
}

/** The song's part of an export. */
export interface ExportSong {
  lead: ExportLead | null;
  harmonies: readonly HarmonyInput[];
  singers: readonly SingerInput[];
  leadOffSpans: readonly LeadMuteSpan[];
  mix: ExportMix;
}
