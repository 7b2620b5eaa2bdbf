// One harmony voice as the page plays and shows it: its status while it is made, its audio once
// made, and what the native render and the voice conversion reported of it.
import type { RvcProgress } from '../voice/records';
import type { Peak } from './voiceAudio';

/** What render_harmony reports of the sections it rendered. */
export interface HarmonyRenderStats {
  sections: number;
  reusedSections: number;
  processedSeconds: number;
  sourceKey: string;
  cacheHit: boolean;
}

/** The playable state of one harmony track. */
export interface HarmonyVoice {
  id: string;
  status: 'waiting' | 'rendering' | 'ready' | 'error';
  error: string | null;
  samples: Float32Array | null;
  buffer: AudioBuffer | null;
  peak: number;
  peaks: Peak[];
  updating: boolean;
  nativeProcessing: HarmonyRenderStats | null;
  lengthDifference: number | null;
  rvcStatus: 'rendering' | 'ready' | 'error' | null;
  rvcError: string | null;
  rvcProgress: RvcProgress | null;
  chordError: string | null;
}
