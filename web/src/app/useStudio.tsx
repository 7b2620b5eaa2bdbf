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
 * What the workspaces and dialogs read from the studio: its workflows and what the store does not
 * hold (the engine, the backing and harmony voices, the session file's state). The song's own data
 * (the lead, the singers, the mix, the view, the work) is read from the store through selectors.
 */
const SHARED = [
  'addEnabled', 'addVocalTrack', 'applyLead', 'audibility', 'audition', 'auditionError', 'autosaveError', 'backing',
  'backingBuffer', 'backingPeaks', 'cancel', 'chainPlayback', 'chooseAudio', 'chooseVocal',
  'context', 'dirty', 'dispatch', 'edit', 'editedSinger', 'engine', 'exportTiming', 'frame', 'guard', 'harmonies',
  'harmonyImportError', 'harmonyImporting', 'harmonyVoices', 'hasChooser', 'hasCorrected', 'historyStep',
  'importChosen', 'inShell', 'lastSavedAt', 'leadFile', 'leadNotesState', 'markers',
  'onImportHarmony', 'onLoop', 'open', 'openChain', 'operationRunning', 'performAction', 'persistence', 'playGate', 'pluginWindows',
  'playbackEnabled', 'playbackSource', 'progressText', 'record', 'requestAction', 'rollGeneration', 'runExport',
  'rvcSetup', 'save', 'savedView', 'sessionError', 'sessionPath', 'setPianoView',
  'setStatusText', 'setVolumePreview', 'shellStatus', 'shown', 'singerAudio', 'singerBusy', 'singerCallbacks',
  'singerPeaks', 'singers', 'song', 'songSeconds', 'statusText', 'toggleMix', 'update', 'updateHarmonies',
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

