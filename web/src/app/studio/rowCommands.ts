// What the workspaces' rows call: the singers' controls, the mix toggles, the chain screen and
// the harmony tracks.
import { chainKeyForRow } from '../../domain/frame';
import type { HarmonyTrack } from '../../domain/harmony';
import { withHarmonyBusChain } from '../../domain/session';
import { leadVocal, singerVocals } from '../../domain/song/state';
import { importHarmony } from '../../harmony/importHarmony';
import { DesktopService, FileDialogs } from '../../shell';
import { mixSetter } from '../../store';
import type { SingerCallbacks } from '../../tracks/SingerPanel';
import type { VocalTrack } from '../../tracks/vocalTracks';
import type { StudioServices } from './services';
import { studioSetters } from './studioSetters';

const NO_HARMONIES: readonly HarmonyTrack[] = [];

export function createRowCommands(services: StudioServices, cancel: () => void) {
  const { store, guard } = services;
  const dispatch = services.lead.dispatch;
  const setMix = mixSetter(store);
  const { setView } = studioSetters(store);
  const song = () => store.getState().song;

  const singerCallbacks = (track: VocalTrack): SingerCallbacks => ({
    change: (fields) => services.singers.change(track.id, fields),
    edit: (settings, group) => services.singers.dispatch(track.id, { type: 'edit', settings, group: group ?? null }),
    analyse: () => {
      services.engine.commands.pause();
      void services.singers.analyse(track.id);
    },
    editNotes: () => setView({ editingSingerId: track.id, workspace: 'piano' }),
    tune: () =>
      void services.singers.tune(track.id).finally(() => {
        if (leadVocal(song()).review.source !== 'corrected') dispatch({ type: 'review/source', source: 'corrected' });
      }),
    cancel,
    remove: () => void services.singers.remove(track.id),
  });
  const toggleMix = (key: 'vocalMuted' | 'vocalSolo' | 'backingMuted' | 'backingSolo') => () =>
    setMix((value) => ({ ...value, [key]: !(value[key] ?? false) }));
  const openChain = (rowId: string) => {
    const harmonies = song().mix.harmonies ?? NO_HARMONIES;
    const chainRequest = chainKeyForRow(rowId, singerVocals(song()).map((track) => track.id), harmonies.map((track) => track.id));
    setView({ chainRequest, workspace: 'chain' });
  };
  const updateHarmonies = (change: (tracks: readonly HarmonyTrack[]) => HarmonyTrack[]) =>
    setMix((value) => withHarmonyBusChain({ ...value, harmonies: change(value.harmonies ?? NO_HARMONIES) }));
  const onImportHarmony = (path: string | null) =>
    void importHarmony(path, {
      guard,
      pick: () => FileDialogs.pickHarmonyFile(),
      importFile: (request) => DesktopService.importHarmonyFile(request),
      setImporting: (importing) => store.dispatch({ type: 'harmony/import', importing }),
      setError: (error) => store.dispatch({ type: 'harmony/import', error }),
      updateTracks: updateHarmonies,
    });

  return { singerCallbacks, toggleMix, openChain, updateHarmonies, onImportHarmony };
}
