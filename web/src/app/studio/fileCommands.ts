// The commands that read, import, save, open and export files: each holds the page's one busy
// marker while it runs.
import { ExportJob, PAGE_EXPORT_SERVICES, type ExportOptions } from '../../correction/export';
import { folderOf } from '../../domain/paths';
import { retainedAudio } from '../../domain/session';
import { leadVocal } from '../../domain/song/state';
import { chooseImportFile, importLead } from '../../intake/importWorkflows';
import { DesktopService, FileDialogs, normaliseError } from '../../shell';
import { exportInputs, mixSetter, selectSong } from '../../store';
import { exportChains } from '../chainScreen';
import { heldAudio } from './heldAudio';
import type { StudioServices } from './services';
import { studioSetters } from './studioSetters';

export function createFileCommands(services: StudioServices) {
  const { store, guard, persistence, hasChooser } = services;
  const dispatch = services.lead.dispatch;
  const context = { guard, dispatch };
  const setMix = mixSetter(store);
  const { setView, setSessionError } = studioSetters(store);
  const song = () => store.getState().song;

  const cancel = () => {
    DesktopService.cancel().catch((failure: unknown) =>
      setView({ cancelFailure: normaliseError(failure, 'cancel_job').message }),
    );
  };

  const chooseAudio = async (target: 'vocal' | 'backing') => {
    const path = await chooseImportFile(context);
    if (path === null) return;
    setView({ previewPurpose: target, previewPath: path });
  };
  const chooseVocal = () => chooseAudio('vocal');

  const importChosen = async (path: string) => {
    const purpose = song().view.previewPurpose;
    setView({ previewPath: null });
    if (purpose === 'backing') {
      await services.songState.load(path);
      return;
    }
    if (purpose !== 'vocal') return;
    if (await importLead(path, context)) {
      setView({ leadFolder: folderOf(path), editingSingerId: null });
      services.singers.setTracks([]);
      // A new, unsaved song: the session file, the backing's jobs and the song's parts start over.
      persistence.resetForImport();
      services.songState.reset();
      store.dispatch({ type: 'song/reset' });
    }
  };

  const addVocalTrack = async (path: string | null) => {
    if (guard.busy() || retainedAudio(leadVocal(song())) === null) return;
    let chosen = path;
    if (chosen === null) {
      chosen = await guard.runExclusive('file-dialog', 'page', async () => {
        try {
          return await FileDialogs.pickVocalFile();
        } catch (failure) {
          setSessionError(normaliseError(failure, 'import_vocal_track').message);
          return null;
        }
      }, null);
      if (chosen === null) return;
    }
    services.engine.commands.pause();
    const lead = leadVocal(song());
    const id = await services.singers.importTrack(chosen, lead.capabilities, lead.settings);
    if (id === null) return;
    setView({ editingSingerId: id, workspace: 'piano' });
  };

  const save = (saveAs: boolean) => persistence.save(saveAs);
  const open = (path: string | null, reopening: boolean) => persistence.open(path, reopening);

  const runExport = (options: ExportOptions, destination: string | null) => {
    const engine = { ...services.engine.state(), ...services.engine.commands };
    const now = song();
    void ExportJob(options, {
      ...exportInputs(selectSong(store.getState())),
      chains: exportChains(now.mix, setMix, leadVocal(now).settings.markers ?? [], engine),
      held: heldAudio(engine.heldAudio, store.getState().live.singerAudio),
      guard,
      typedDestination: destination,
      hasDialog: hasChooser,
      services: PAGE_EXPORT_SERVICES,
      dispatch,
      setTiming: (timing) => store.dispatch({ type: 'export/timed', timing }),
      pause: engine.rest,
      now: () => performance.now(),
    });
  };

  return { context, cancel, chooseAudio, chooseVocal, importChosen, addVocalTrack, save, open, runExport };
}
