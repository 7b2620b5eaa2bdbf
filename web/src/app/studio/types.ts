// The studio's parts as each hook hands them on; a later part reads only earlier ones.
import type { StudioAppProps } from '../useStudio';
import type { useFrameState } from './frameState';
import type { useHarmonyVoices } from './harmonyVoices';
import type { useSongAudio } from './songAudio';
import type { useSessions } from './sessions';
import type { useSongWork } from './songWork';
import type { useFrameCommands } from './frameCommands';
import type { useSongUpkeep } from './songUpkeep';
import type { useLeadCorrection } from './leadCorrection';
import type { useWorkspaceActions } from './workspaceActions';

export type FrameState = ReturnType<typeof useFrameState>;

export type HarmonyVoices = ReturnType<typeof useHarmonyVoices>;
export type BeforeHarmonyVoices = Pick<StudioAppProps & FrameState, 'inShell' | 'rvcSetup' | 'storeDispatch' | 'lead' | 'vocals' | 'guard' | 'mix' | 'setMix' | 'recording' | 'analysis' | 'singerAudio'>;

export type SongAudio = ReturnType<typeof useSongAudio>;
export type BeforeSongAudio = Pick<StudioAppProps & FrameState & HarmonyVoices, 'inShell' | 'storeDispatch' | 'studioStore' | 'lead' | 'vocals' | 'dispatch' | 'guard' | 'work' | 'singers' | 'mix' | 'setMix' | 'pianoView' | 'volumePreview' | 'backing' | 'setBacking' | 'analysis' | 'dialogsShown' | 'harmonies' | 'harmonyVoices' | 'singerAudio'>;

export type Sessions = ReturnType<typeof useSessions>;
export type BeforeSessions = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio, 'hasChooser' | 'storeDispatch' | 'studioStore' | 'guard' | 'work' | 'engine' | 'record' | 'recording'>;

export type SongWork = ReturnType<typeof useSongWork>;
export type BeforeSongWork = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions, 'setLeadFolder' | 'hasChooser' | 'storeDispatch' | 'lead' | 'dispatch' | 'guard' | 'singers' | 'previewPurpose' | 'setCancelFailure' | 'setExportTiming' | 'mix' | 'setMix' | 'recording' | 'setEditingSingerId' | 'setWorkspace' | 'setPreviewPath' | 'setPreviewPurpose' | 'markers' | 'engine' | 'chainPlayback' | 'song' | 'persistence' | 'setSessionError' | 'record' | 'singerAudio'>;

export type FrameCommands = ReturnType<typeof useFrameCommands>;
export type BeforeFrameCommands = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork, 'onNewProject' | 'update' | 'inShell' | 'dispatch' | 'view' | 'guard' | 'editGeneration' | 'singers' | 'workspace' | 'editedSinger' | 'setVolumePreview' | 'setExportOpen' | 'setPendingConfirm' | 'engine' | 'setSessionError' | 'persistence' | 'save' | 'open' | 'studioStore'>;

export type SongUpkeep = ReturnType<typeof useSongUpkeep>;
export type BeforeSongUpkeep = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands, 'restoreLast' | 'studioStore' | 'dispatch' | 'engine' | 'persistence'>;

export type LeadCorrection = ReturnType<typeof useLeadCorrection>;
export type BeforeLeadCorrection = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands & SongUpkeep, 'inShell' | 'leadStore' | 'lead' | 'dispatch' | 'guard' | 'editGeneration' | 'rollGeneration' | 'recording' | 'analysis' | 'songSeconds' | 'setInert' | 'engine' | 'audition' | 'setSessionError' | 'setStatusText' | 'record'>;

export type WorkspaceActions = ReturnType<typeof useWorkspaceActions>;
export type BeforeWorkspaceActions = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands & SongUpkeep & LeadCorrection, 'lead' | 'dispatch' | 'work' | 'singers' | 'setMix' | 'setChainRequest' | 'recording' | 'fileWork' | 'setEditingSingerId' | 'setWorkspace' | 'harmonies' | 'singerAudio' | 'engine' | 'cancel' | 'chainPlayback'>;
