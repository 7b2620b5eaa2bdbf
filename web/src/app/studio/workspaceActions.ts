// What the workspaces call: the singers' rows, the mix toggles and the chain screen.
import { canAddSinger, chainKeyForRow } from '../../domain/frame';
import { singerControlsEnabled } from '../../store';
import { usePluginWindows } from '../chainScreen';
import type { SingerCallbacks } from '../../tracks/SingerPanel';
import type { VocalTrack } from '../../tracks/vocalTracks';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';
import type { Sessions } from './sessions';
import type { SongWork } from './songWork';
import type { FrameCommands } from './frameCommands';
import type { SongUpkeep } from './songUpkeep';
import type { LeadCorrection } from './leadCorrection';

export function useWorkspaceActions(studio: BeforeWorkspaceActions) {
  const {
    lead, dispatch, work, singers, setMix, setChainRequest, recording, fileWork, setEditingSingerId,
    setWorkspace, harmonies, singerAudio, engine, cancel, chainPlayback,
  } = studio;
  const leadBusy = lead.source.kind === 'importing' || lead.analysis.kind === 'busy';
  // Harmony voices rendering beside the page's work leave the singers usable.
  const singerBusy = !singerControlsEnabled({ work });
  const singerCallbacks = (track: VocalTrack): SingerCallbacks => ({
    change: (fields) => singers.change(track.id, fields),
    edit: (settings, group) => singers.dispatch(track.id, { type: 'edit', settings, group: group ?? null }),
    analyse: () => {
      engine.pause();
      void singers.analyse(track.id);
    },
    editNotes: () => {
      setEditingSingerId(track.id);
      setWorkspace('piano');
    },
    tune: () =>
      void singers.tune(track.id).finally(() => {
        if (lead.review.source !== 'corrected') dispatch({ type: 'review/source', source: 'corrected' });
      }),
    cancel,
    remove: () => void singers.remove(track.id),
  });
  const toggleMix = (key: 'vocalMuted' | 'vocalSolo' | 'backingMuted' | 'backingSolo') => () =>
    setMix((value) => ({ ...value, [key]: !(value[key] ?? false) }));
  const singerPeaks = new Map(singerAudio.buffers.map((entry) => [entry.id, entry.peaks]));
  const openChain = (rowId: string) => {
    setChainRequest(chainKeyForRow(rowId, singers.tracks.map((track) => track.id), harmonies.map((track) => track.id)));
    setWorkspace('chain');
  };
  const addEnabled = canAddSinger(recording !== null, work !== null, fileWork, singers.tracks.length);
  // Held here, not by the Chain workspace, so an open window outlives a visit to another workspace.
  const pluginWindows = usePluginWindows(chainPlayback, setMix);
  return { leadBusy, singerBusy, singerCallbacks, toggleMix, singerPeaks, openChain, addEnabled, pluginWindows };
}

/** What the workspaceActions part reads of the parts before it. */
export type BeforeWorkspaceActions = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands & SongUpkeep & LeadCorrection, 'lead' | 'dispatch' | 'work' | 'singers' | 'setMix' | 'setChainRequest' | 'recording' | 'fileWork' | 'setEditingSingerId' | 'setWorkspace' | 'harmonies' | 'singerAudio' | 'engine' | 'cancel' | 'chainPlayback'>;
export type WorkspaceActions = ReturnType<typeof useWorkspaceActions>;
