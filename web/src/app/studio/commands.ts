// The studio's commands, made once: imports, added singers, save, open and export, the guards
// before New project, Open, close and an update install, undo and redo, the singers' rows, the
// mix toggles and the chain screen. Each reads the store and the live parts as they are when it
// runs, so none acts on a render's old picture of the song.
import { ExportJob, PAGE_EXPORT_SERVICES, type ExportOptions } from '../../correction/export';
import { applyCorrection, type EditFrame } from '../../correction/workflows';
import { autoApplyKey } from '../../correction/AutoApplyScheduler';
import type { NoteGain, TuningSettings } from '../../domain/audio';
import {
  WAIT_TEXT,
  WAIT_UPDATE_TEXT,
  chainKeyForRow,
  guardDecision,
  type ActionTarget,
  type FrameAction,
  type HistoryStep,
  type SessionAction,
} from '../../domain/frame';
import type { HarmonyTrack } from '../../domain/harmony';
import { folderOf } from '../../domain/paths';
import { retainedAudio, sessionView, withHarmonyBusChain } from '../../domain/session';
import { leadVocal, singerVocals, type StudioView } from '../../domain/song/state';
import { importHarmony } from '../../harmony/importHarmony';
import { chooseImportFile, importLead } from '../../intake/importWorkflows';
import { LastSessionStore, pageStorage } from '../../saving/sessionPaths';
import { DesktopService, FileDialogs, normaliseError } from '../../shell';
import {
  cancelGestures,
  exportInputs,
  guardInputs,
  mixSetter,
  operationRunning,
  pianoSetter,
  selectSong,
  selectSongSeconds,
} from '../../store';
import type { SingerCallbacks } from '../../tracks/SingerPanel';
import type { VocalTrack } from '../../tracks/vocalTracks';
import { exportChains } from '../chainScreen';
import { heldAudio } from './heldAudio';
import type { StudioServices } from './services';

const NO_HARMONIES: readonly HarmonyTrack[] = [];

export function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function dialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

export function createStudioCommands(services: StudioServices) {
  const { store, guard, persistence, live, hasChooser, editGeneration } = services;
  const dispatch = services.lead.dispatch;
  const context = { guard, dispatch };
  const setMix = mixSetter(store);
  const setPianoView = pianoSetter(store);
  const song = () => store.getState().song;
  const setView = (view: Partial<StudioView>) => store.dispatch({ type: 'view/changed', view });
  const setSessionError = (error: string | null) => store.dispatch({ type: 'sessionFile/changed', file: { error } });
  const setStatusText = (statusText: string) => store.dispatch({ type: 'sessionFile/changed', file: { statusText } });
  const setVolumePreview = (gains: readonly NoteGain[] | null) => store.dispatch({ type: 'volume/preview', gains });

  // ---- Files and long work ------------------------------------------------------------------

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
      await live().song.load(path);
      return;
    }
    if (purpose !== 'vocal') return;
    if (await importLead(path, context)) {
      setView({ leadFolder: folderOf(path), editingSingerId: null });
      live().singers.setTracks([]);
      // A new, unsaved song: the session file, the backing's jobs and the song's parts start over.
      persistence.resetForImport();
      live().song.reset();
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
    live().engine.pause();
    const lead = leadVocal(song());
    const id = await live().singers.importTrack(chosen, lead.capabilities, lead.settings);
    if (id === null) return;
    setView({ editingSingerId: id, workspace: 'piano' });
  };

  const save = (saveAs: boolean) => persistence.save(saveAs);
  const open = (path: string | null, reopening: boolean) => persistence.open(path, reopening);

  const runExport = (options: ExportOptions, destination: string | null) => {
    const { engine, singerAudio, setExportTiming } = live();
    const now = song();
    void ExportJob(options, {
      ...exportInputs(selectSong(store.getState())),
      chains: exportChains(now.mix, setMix, leadVocal(now).settings.markers ?? [], engine),
      held: heldAudio(engine.heldAudio, singerAudio.buffers),
      guard,
      typedDestination: destination,
      hasDialog: hasChooser,
      services: PAGE_EXPORT_SERVICES,
      dispatch,
      setTiming: setExportTiming,
      pause: engine.pause,
      now: () => performance.now(),
    });
  };

  // ---- The frame's guards, undo and redo ----------------------------------------------------

  const startNewProject = async () => {
    LastSessionStore.forget(pageStorage());
    if (store.getState().live.inShell) {
      for (const track of singerVocals(song())) await DesktopService.removeVocalTrack(track.id).catch(() => {});
    }
    live().onNewProject();
  };

  const performAction = async (action: SessionAction) => {
    if (action === 'update' && operationRunning(selectSong(store.getState()))) {
      setSessionError(WAIT_UPDATE_TEXT);
      return;
    }
    setView({ pendingConfirm: null });
    if (action === 'new') await startNewProject();
    else if (action === 'open') await open(null, false);
    else if (action === 'close') await DesktopService.closeApp().catch(() => {});
    else {
      await guard.runExclusive('install', 'page', () => live().update.install(), undefined);
    }
  };

  const requestAction = (action: SessionAction) => {
    // The song is read as it is now: work may have started since the last render.
    const decision = guardDecision(
      action,
      guardInputs(selectSong(store.getState()), persistence.dirty(), live().update.state.kind === 'installing'),
    );
    if (decision === 'wait') {
      setSessionError(WAIT_TEXT);
      return;
    }
    live().engine.pause();
    if (decision === 'confirm') setView({ pendingConfirm: action });
    else void performAction(action);
  };

  const historyStep = (step: HistoryStep) => {
    if (isTextTarget(document.activeElement)) {
      document.execCommand(step);
      return;
    }
    if (dialogOpen() || guard.busy()) return;
    // The roll's workspace acts on the singer it shows; everywhere else undo belongs to the lead.
    // A singer's step is only its own: the lead's drags, pending edits, preview and notice stay.
    const { workspace, editingSingerId } = song().view;
    const edited = singerVocals(song()).find((track) => track.id === editingSingerId) ?? null;
    if (workspace === 'piano' && edited !== null) {
      live().singers.dispatch(edited.id, { type: step });
      return;
    }
    const { editing } = sessionView(leadVocal(song()));
    if (!(step === 'undo' ? editing.canUndo : editing.canRedo)) return;
    cancelGestures('lead');
    editGeneration.current += 1;
    setVolumePreview(null);
    setSessionError(null);
    dispatch({ type: step });
  };

  const target: ActionTarget = {
    request: requestAction,
    history: historyStep,
    save: (saveAs) => void save(saveAs),
    openExport: () => setView({ exportOpen: true }),
  };
  const run = (action: FrameAction) => action.perform(target);

  // ---- The lead's edits ---------------------------------------------------------------------

  // Ties the lead's edit workflows to the page; the auto-apply scheduler is told of each attempt.
  const scheduler = { current: { attemptedKey: (_key: string) => {} } };
  const frame: EditFrame = {
    service: DesktopService,
    guard,
    generation: editGeneration,
    getState: services.lead.getState,
    dispatch,
    setNotice: setSessionError,
    setStatus: setStatusText,
    setInert: (inert) => setView({ inert }),
    playback: {
      isPlaying: () => live().engine.playing,
      pause: () => live().engine.pause(),
      auditioning: () => live().engine.auditioningNote,
      prepare: (renderId, current) => live().engine.prepareCorrected?.(renderId, current),
    },
    previews: {
      preview: (noteIds, settings) => live().audition.request(noteIds, settings),
      cancel: () => live().audition.cancel(),
    },
    scheduler: { attemptedKey: (key) => scheduler.current.attemptedKey(key) },
    applyKey: (analysisId, settings) => autoApplyKey(song().rollGeneration, analysisId, settings),
  };
  const applyLead = () => void applyCorrection(frame);
  const edit = (settings: TuningSettings, group?: string) => dispatch({ type: 'edit', settings, group: group ?? null });
  const onLoop = () => {
    const lead = leadVocal(song());
    if (lead.review.loop !== null) dispatch({ type: 'review/loop', loop: null });
    else if (retainedAudio(lead) !== null) dispatch({ type: 'review/loop', loop: { startSeconds: 0, endSeconds: selectSongSeconds(store.getState()) } });
  };

  // ---- The workspaces' rows and the mix -----------------------------------------------------

  const singerCallbacks = (track: VocalTrack): SingerCallbacks => ({
    change: (fields) => live().singers.change(track.id, fields),
    edit: (settings, group) => live().singers.dispatch(track.id, { type: 'edit', settings, group: group ?? null }),
    analyse: () => {
      live().engine.pause();
      void live().singers.analyse(track.id);
    },
    editNotes: () => setView({ editingSingerId: track.id, workspace: 'piano' }),
    tune: () =>
      void live().singers.tune(track.id).finally(() => {
        if (leadVocal(song()).review.source !== 'corrected') dispatch({ type: 'review/source', source: 'corrected' });
      }),
    cancel,
    remove: () => void live().singers.remove(track.id),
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

  return {
    context, cancel, chooseAudio, chooseVocal, importChosen, addVocalTrack, save, open, runExport, performAction, requestAction,
    historyStep, run, frame, scheduler, applyLead, edit, onLoop, singerCallbacks, toggleMix, openChain, updateHarmonies,
    onImportHarmony, setPianoView, setStatusText, setVolumePreview,
  };
}

export type StudioCommands = ReturnType<typeof createStudioCommands>;
