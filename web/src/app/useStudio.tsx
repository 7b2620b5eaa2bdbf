// The studio's state and workflows, composed from one part per task in studio/: each part reads
// the store and the parts before it. Long operations are kept apart by the store's exclusive-work
// guard.
import type { StudioAppProps } from './studio/props';
import { useFrameState } from './studio/frameState';
import { useHarmonyVoices } from './studio/harmonyVoices';
import { useSongAudio } from './studio/songAudio';
import { useSessions } from './studio/sessions';
import { useSongWork } from './studio/songWork';
import { useFrameCommands } from './studio/frameCommands';
import { useSongUpkeep } from './studio/songUpkeep';
import { useLeadCorrection } from './studio/leadCorrection';
import { useWorkspaceActions } from './studio/workspaceActions';

export type { StudioAppProps };

/**
 * What the workspaces and dialogs read from the studio: its services and workflows, and the parts
 * that hold audio the store does not (the engine, the singers' and harmony voices' buffers). The
 * song itself, what the live parts report and the session file are read from the store.
 */
const SHARED = [
  'addVocalTrack', 'applyLead', 'audibility', 'backingBuffer', 'backingPeaks', 'cancel', 'chainPlayback',
  'chooseAudio', 'chooseVocal', 'context', 'dispatch', 'edit', 'engine', 'exportTiming', 'frame', 'guard',
  'harmonyVoices', 'hasChooser', 'historyStep', 'importChosen', 'leadFile', 'leadNotesState', 'onImportHarmony',
  'onLoop', 'open', 'openChain', 'performAction', 'persistence', 'playGate', 'pluginWindows', 'requestAction',
  'runExport', 'rvcSetup', 'save', 'savedView', 'setPianoView', 'setStatusText', 'setVolumePreview', 'shown',
  'singerAudio', 'singerCallbacks', 'singerPeaks', 'singers', 'song', 'toggleMix', 'update', 'updateHarmonies',
] as const;

type StudioParts = ReturnType<typeof useStudioParts>;
export type Studio = Pick<StudioParts, (typeof SHARED)[number]>;

export function useStudio(props: StudioAppProps): Studio {
  const parts = useStudioParts(props);
  return Object.fromEntries(SHARED.map((key) => [key, parts[key]])) as Studio;
}

function useStudioParts(props: StudioAppProps) {
  const s0 = { ...props, ...useFrameState() };
  const s1 = { ...s0, ...useHarmonyVoices(s0) };
  const s2 = { ...s1, ...useSongAudio(s1) };
  const s3 = { ...s2, ...useSessions(s2) };
  const s4 = { ...s3, ...useSongWork(s3) };
  const s5 = { ...s4, ...useFrameCommands(s4) };
  const s6 = { ...s5, ...useSongUpkeep(s5) };
  const s7 = { ...s6, ...useLeadCorrection(s6) };
  const s8 = { ...s7, ...useWorkspaceActions(s7) };
  return s8;
}

