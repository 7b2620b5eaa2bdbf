// The studio's state and workflows, composed from one part per task in studio/: each part reads
// the store and the parts before it. Long operations are kept apart by the store's exclusive-work
// guard.
import type { UpdateHandle } from '../shell/update/UpdateChecks';
import { useFrameState } from './studio/frameState';
import { useHarmonyVoices } from './studio/harmonyVoices';
import { useSongAudio } from './studio/songAudio';
import { useSessions } from './studio/sessions';
import { useSongWork } from './studio/songWork';
import { useFrameCommands } from './studio/frameCommands';
import { useSongUpkeep } from './studio/songUpkeep';
import { useLeadCorrection } from './studio/leadCorrection';
import { useWorkspaceActions } from './studio/workspaceActions';

export { NOTES_OPEN_KEY } from './studio/frameState';

export interface StudioAppProps {
  restoreLast: boolean;
  onNewProject: () => void;
  update: UpdateHandle;
}

export function useStudio(props: StudioAppProps) {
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

export type Studio = ReturnType<typeof useStudio>;
