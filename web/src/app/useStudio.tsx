// The studio's state and workflows: the lead's session, the singers, the mix, the harmonies, the
// song structure, the playback engine and the sessions, the song record every enable flag is
// selected from, and the guards that stand before every action that would drop the page's work.
// Long operations are kept apart by the store's exclusive-work guard.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { exportChains, type ChainPlayback } from './chainScreen';
import { autoApplyKey, useAutoApplyScheduler } from '../correction/AutoApplyScheduler';
import { ExportJob, PAGE_EXPORT_SERVICES, type ExportOptions, type ExportTiming } from '../correction/export';
import type { PianoSavedView } from '../correction/roll/PianoRoll';
import { useVocalNotes } from '../correction/VocalEditor';
import { applyCorrection, type EditFrame } from '../correction/workflows';
import { randomUuid, type NoteGain, type SongMarker, type TuningSettings } from '../domain/audio';
import { mixAudibility, trackGain, type HarmonyTrack } from '../domain/harmony';
import {
  BROWSER_PREVIEW,
  CONNECTING,
  WAIT_TEXT,
  WAIT_UPDATE_TEXT,
  canAddSinger,
  chainKeyForRow,
  connectedStatus,
  guardDecision,
  keyAction,
  menuAction,
  type ActionTarget,
  type FrameAction,
  type HistoryStep,
  type SessionAction,
  type ShellStatus,
  type Workspace,
} from '../domain/frame';
import {
  INITIAL_MIX,
  NO_CAPABILITIES,
  defaultSessionState,
  retainedAudio,
  effectiveAnalysis,
  retainedRender,
  sessionReducer,
  sessionView,
  type LiveMixSettings,
  withHarmonyBusChain,
} from '../domain/session';
import { useFoldedPitchFollowUp } from '../intake/foldedPitch';
import { useSongState } from '../intake/songState';
import type { BackingTrack } from '../intake/importWorkflows';
import { chooseImportFile, importLead } from '../intake/importWorkflows';
import { folderOf } from '../domain/paths';
import type { PathPurpose } from '../intake/OpenByPathDialog';
import { DesktopService, FileDialogs, isDesktopShell, shellBridge, listenToEvent, normaliseError } from '../shell';
import {
  autosaveReady,
  cancelGestures,
  cancelledVocal,
  CANCEL_GESTURE,
  createStore,
  createWorkGuard,
  engineNoteGains,
  exportLead,
  fileWork as fileWorkOf,
  guardInputs,
  harmonyLead,
  harmonySource,
  loadAppStatus,
  operationRunning as operationRunningOf,
  previewEnabled,
  readyToAutoApply,
  restoredStructure,
  savedPianoView,
  selectConnection,
  selectWork,
  useDispatch,
  useSelector,
  useStore,
  working as workingOf,
  type Song,
} from '../store';
import { useHarmonyRenderer } from '../harmony/HarmonyRenderer';
import { importHarmony } from '../harmony/importHarmony';
import { usePlaybackEngine, type EngineGrid } from '../tracks/PlaybackEngine';
import { liveChains } from '../tracks/liveChains';
import { LeadOffSections } from '../song/leadOff';
import { useNoteAudition } from '../tracks/noteAudition';
import { LastSessionStore, pageStorage, useAutosaveDriver } from '../tracks/persistence';
import { useSessionPersistence, type SessionPlayback } from '../tracks/sessionWorkflows';
import type { SingerCallbacks } from '../tracks/SingerPanel';
import { useSingerBuffers } from '../tracks/singerBuffers';
import { usePlayGate } from '../tracks/playGate';
import { mixedPeaks } from '../tracks/waveform';
import { singerDuration, songLength, useVocalTracks, type VocalTrack } from '../tracks/vocalTracks';
import { useRvcModel } from '../voice/useRvcModel';
import type { UpdateHandle } from '../shell/update/UpdateChecks';

export const NOTES_OPEN_KEY = 'varelune.notesOpen';

function readNotesOpen(): boolean {
  try {
    return localStorage.getItem(NOTES_OPEN_KEY) !== 'off';
  } catch {
    return true;
  }
}

function writeNotesOpen(open: boolean): void {
  try {
    localStorage.setItem(NOTES_OPEN_KEY, open ? 'on' : 'off');
  } catch {
    // The sidebar keeps its state until the page is reloaded.
  }
}

export type Mix = LiveMixSettings;
const NO_MARKERS: readonly SongMarker[] = [];
const NO_HARMONIES: readonly HarmonyTrack[] = [];

export interface StudioAppProps {
  restoreLast: boolean;
  onNewProject: () => void;
  update: UpdateHandle;
}

function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

function dialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

export function useStudio({ restoreLast, onNewProject, update }: StudioAppProps) {
  const [inShell] = useState(isDesktopShell);
  // Serve mode has no native chooser; its typed-path field is the way in there.
  const [hasChooser] = useState(() => shellBridge()?.dialogs !== undefined);
  // The one connected RVC voice of the frame, for the tracks page and the harmonies.
  const rvcSetup = useRvcModel();
  const connection = useSelector(selectConnection);
  const storeDispatch = useDispatch();
  // The lead's own store: the workflows read the state as it is after each of their steps.
  const [leadStore] = useState(() => createStore(sessionReducer, defaultSessionState(NO_CAPABILITIES)));
  const lead = useSyncExternalStore(leadStore.subscribe, leadStore.getState);
  const dispatch = leadStore.dispatch;
  const view = sessionView(lead);

  const studioStore = useStore();
  const [guard] = useState(() => createWorkGuard(studioStore));
  const work = useSelector(selectWork);
  const editGeneration = useRef(0);
  const singers = useVocalTracks(guard);
  useFoldedPitchFollowUp(lead, dispatch, singers.tracks, singers.dispatch);
  // The singer the piano roll edits instead of the lead; a removed singer gives the lead back.
  const [editingSingerId, setEditingSingerId] = useState<string | null>(null);
  const editedSinger = singers.tracks.find((track) => track.id === editingSingerId) ?? null;
  const [cancelFailure, setCancelFailure] = useState<string | null>(null);
  const [workspace, setWorkspace] = useState<Workspace>('piano');
  const [notesOpen, setNotesOpenState] = useState(readNotesOpen);
  const [notePanel, setNotePanel] = useState<HTMLElement | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);
  const [exportTiming, setExportTiming] = useState<ExportTiming | null>(null);
  const [pathDialog, setPathDialog] = useState<PathPurpose | null>(null);
  const [previewPath, setPreviewPath] = useState<string | null>(null);
  const [previewPurpose, setPreviewPurpose] = useState<'vocal' | 'backing'>('vocal');
  // Where the lead's typed path pointed: without a chooser, files the page suggests go beside it.
  const [leadFolder, setLeadFolder] = useState<string | null>(null);
  const [pendingConfirm, setPendingConfirm] = useState<SessionAction | null>(null);
  const [mix, setMix] = useState<Mix>(INITIAL_MIX);
  const [chainRequest, setChainRequest] = useState('vocal');
  const [rollGeneration, setRollGeneration] = useState(0);
  const [pianoView, setPianoView] = useState<PianoSavedView | null>(null);
  const [inert, setInert] = useState(false);
  const [volumePreview, setVolumePreview] = useState<NoteGain[] | null>(null);
  // The backing lives in the live mix, which the session saves; its decoding keys on an id that
  // changes with each loaded file, kept beside the bytes it names.
  const backingIds = useRef(new WeakMap<Uint8Array, string>());
  const backing = useMemo((): BackingTrack | null => {
    if (mix.backing === null) return null;
    let id = backingIds.current.get(mix.backing.bytes);
    if (id === undefined) {
      id = `backing-${randomUuid()}`;
      backingIds.current.set(mix.backing.bytes, id);
    }
    return { ...mix.backing, id };
  }, [mix.backing]);
  const setBacking = useCallback((next: BackingTrack | null) => {
    if (next !== null) backingIds.current.set(next.bytes, next.id);
    setMix((value) => ({
      ...value,
      backing:
        next === null
          ? null
          : { fileName: next.fileName, bytes: next.bytes, ...(next.stagedId === undefined ? {} : { stagedId: next.stagedId }) },
    }));
  }, []);

  // ---- Connection ------------------------------------------------------------------------
  useEffect(() => (inShell ? loadAppStatus(storeDispatch) : undefined), [inShell, storeDispatch]);
  useEffect(() => {
    if (connection.state === 'ready') dispatch({ type: 'capabilities', implemented: connection.status.implemented });
  }, [connection]);
  const shellStatus: ShellStatus = !inShell
    ? BROWSER_PREVIEW
    : cancelFailure !== null
      ? { state: 'error', text: cancelFailure }
      : connection.state === 'loading'
        ? CONNECTING
        : connection.state === 'ready'
          ? connectedStatus(connection.status.version)
          : { state: 'error', text: connection.error.message };

  // ---- Derived values --------------------------------------------------------------------
  const recording = retainedAudio(lead);
  const render = retainedRender(lead);
  const analysis = lead.analysis.kind === 'ready' ? (lead.analysis.folded ?? lead.analysis.analysis) : null;
  const songSeconds = songLength(recording?.durationSeconds ?? 0, singers.tracks);
  const hasCorrected = render !== null;
  const playbackSource = hasCorrected ? lead.review.source : 'original';
  const dialogsShown = pathDialog !== null || previewPath !== null;
  const fileWork = fileWorkOf({ work });
  const playbackEnabled = view.transport.enabled && !fileWork && !dialogsShown;
  // ---- Harmony voices -----------------------------------------------------------------------
  const [harmonyImporting, setHarmonyImporting] = useState(false);
  const [harmonyImportError, setHarmonyImportError] = useState<string | null>(null);
  const harmonies = mix.harmonies ?? NO_HARMONIES;
  const markers = lead.settings.markers ?? NO_MARKERS;
  const harmonyInput = useMemo(
    () => harmonySource({ inShell, lead, mix }),
    // The source reads only these parts of the lead and the mix.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [inShell, lead.analysis, lead.render, lead.source, lead.settings.chords, lead.settings.harmonyChordNotes, lead.settings.harmonyHoldNotes, mix.offset],
  );
  const leadFile = useMemo(() => harmonyLead({ inShell, lead }), [inShell, recording]);
  // Where the lead's notes sit once edited: the converter may cut a voice between them.
  const leadNotes = useMemo(
    () => (analysis === null ? undefined : effectiveAnalysis(analysis, lead.settings).notes),
    [analysis, lead.settings],
  );
  const harmonyVoices = useHarmonyRenderer({
    input: harmonyInput,
    tracks: harmonies,
    markers,
    lead: leadFile,
    model: rvcSetup.model,
    leadNotes,
  });
  const updateHarmonies = (edit: (tracks: readonly HarmonyTrack[]) => HarmonyTrack[]) =>
    setMix((value) => withHarmonyBusChain({ ...value, harmonies: edit(value.harmonies ?? NO_HARMONIES) }));
  const onImportHarmony = (path: string | null) =>
    void importHarmony(path, {
      guard,
      pick: () => FileDialogs.pickHarmonyFile(),
      importFile: (request) => DesktopService.importHarmonyFile(request),
      setImporting: setHarmonyImporting,
      setError: setHarmonyImportError,
      updateTracks: updateHarmonies,
    });

  // Singers follow the same mute and solo rule as the harmony voices.
  const audibility = mixAudibility(mix, mix.backing !== null, [...harmonies, ...singers.tracks]);
  const singerAudio = useSingerBuffers(singers.tracks, recording?.sampleRateHz ?? null, songSeconds, playbackSource);
  const noteGains = useMemo(
    () => engineNoteGains({ lead, preview: { volume: volumePreview } }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lead.analysis, lead.render, lead.source, lead.settings, volumePreview],
  );
  const leadOffSpans = useMemo(
    () => LeadOffSections(leadNotes ?? [], markers, mix.leadOffSections ?? [], songSeconds),
    [leadNotes, markers, mix.leadOffSections, songSeconds],
  );
  const clickGrid = useRef<EngineGrid | null>(null);
  const singerNames = useMemo(() => Object.fromEntries(singers.tracks.map((track) => [track.id, track.name])), [singers.tracks]);
  const engineChains = useMemo(() => liveChains(mix, singerNames), [mix, singerNames]);
  const engine = usePlaybackEngine({
    assetId: recording?.assetId ?? null,
    renderId: render?.render.renderId ?? null,
    source: playbackSource,
    enabled: playbackEnabled,
    loop: lead.review.loop,
    mix,
    durationSeconds: songSeconds,
    // The song's grid is read from the backing state made just below; a change reaches the click
    // at the next render.
    grid: clickGrid.current,
    noteGains,
    voices: harmonies.map((track, index) => ({
      id: track.id,
      buffer: harmonyVoices[index]?.buffer ?? null,
      gain: trackGain(track),
      pan: track.pan,
      peak: harmonyVoices[index]?.peak ?? 0,
      vocal: false,
      mute: track.mute,
      solo: track.solo,
    })).concat(
      singers.tracks.map((track) => {
        const decoded = singerAudio.buffers.find((entry) => entry.id === track.id);
        return {
          id: track.id,
          buffer: decoded?.buffer ?? null,
          gain: trackGain(track),
          pan: track.pan,
          peak: decoded?.peak ?? 0,
          vocal: true,
          mute: track.mute,
          solo: track.solo,
        };
      }),
    ),
    leadOffSpans,
    backing,
    chains: engineChains,
    markers,
  });
  // The chain screen and the export see the engine's chain side only.
  const chainPlayback: ChainPlayback = engine;
  const backingBuffer = engine.backingBuffer;
  const backingPeaks = useMemo(
    () => (backingBuffer === null ? [] : mixedPeaks(Array.from({ length: backingBuffer.numberOfChannels }, (_, index) => backingBuffer.getChannelData(index)))),
    [backingBuffer],
  );
  const playGate = usePlayGate(engine.playPause, engine.playing, singers.tracks.length > 0, singerAudio);
  const song = useSongState({
    backing,
    setBacking,
    engine,
    offset: mix.offset,
    setOffset: (offset) => setMix((value) => ({ ...value, offset })),
    settings: lead.settings,
    edit: (settings, group) => dispatch({ type: 'edit', settings, group }),
    songKey: lead.settings.keyOverride ?? (lead.analysis.kind === 'ready' ? (lead.analysis.analysis.keyCandidates[0]?.key ?? null) : null),
    hasAnalysis: lead.analysis.kind === 'ready',
    guard,
  });
  clickGrid.current = song.tempo === null || song.origin === null ? null : { bpm: song.tempo.bpm, phaseSeconds: song.origin, grid: song.grid };
  const structure = useMemo(() => ({ grid: song.grid, pickupBeats: song.barOffset }), [song.grid, song.barOffset]);
  const savedView = useMemo(() => savedPianoView({ piano: pianoView, structure }), [pianoView, structure]);
  // One back-end note preview at a time, played by the engine in place of the lead.
  const audition = useNoteAudition(
    analysis?.analysisId ?? null,
    lead.settings,
    previewEnabled({ inShell, lead, mix, work, singers: singers.tracks, harmonies: harmonyVoices }),
    engine,
  );

  const playback: SessionPlayback = {
    position: engine.currentPosition,
    pause: engine.pause,
    seek: engine.seek,
    playing: engine.playing,
    readyAssetId: engine.ready ? engine.loadedAssetId : null,
    snapshotChain: engine.snapshotChain,
  };
  const persistence = useSessionPersistence({
    hasChooser,
    leadFolder,
    guard,
    lead: leadStore,
    singers,
    mix,
    setMix,
    piano: savedView,
    restorePiano: (view) => {
      // The meter, short bars and pickup live in the song structure; the roll reads them back.
      const restored = restoredStructure(view);
      song.setGrid(restored.grid);
      song.setBarOffset(restored.pickupBeats);
      setPianoView(view as PianoSavedView);
      setRollGeneration((value) => value + 1);
    },
    playback,
    onOpened: () => setEditingSingerId(null),
  });
  const { sessionPath, statusText, progressText, sessionError, setSessionError, setStatusText, autosaveError, lastSavedAt, dirty } =
    persistence;

  // ---- The song and what is enabled over it --------------------------------------------------
  const record: Song = {
    inShell,
    lead,
    singers: singers.tracks,
    singerAudioLoading: singerAudio.loading,
    mix,
    harmonies: harmonyVoices,
    structure,
    piano: pianoView,
    view: { dialogShown: dialogsShown, confirmShown: pendingConfirm !== null, exportOpen, pathPrompt: persistence.pathPrompt !== null },
    preview: {
      audition: audition.status,
      auditionError: audition.status === 'error' ? audition.error : null,
      playing: engine.auditioningNote,
      volume: volumePreview,
    },
    engineSettled: engine.ready || engine.error !== null,
    work,
  };
  const operationRunning = operationRunningOf(record);
  const working = workingOf(record);
  const autosaving = work?.kind === 'autosave';

  // ---- Long operations -------------------------------------------------------------------
  const context = { guard, dispatch };

  const cancel = useCallback(() => {
    DesktopService.cancel().catch((failure: unknown) =>
      setCancelFailure(normaliseError(failure, 'cancel_job').message),
    );
  }, []);

  const resetIdentity = () => {
    persistence.resetForImport();
    setMix(INITIAL_MIX);
    song.reset();
    setPianoView(null);
    setRollGeneration((value) => value + 1);
  };

  const chooseAudio = async (target: 'vocal' | 'backing') => {
    const path = await chooseImportFile(context);
    if (path === null) return;
    setPreviewPurpose(target);
    setPreviewPath(path);
  };
  const chooseVocal = () => chooseAudio('vocal');

  const importChosen = async (path: string) => {
    setPreviewPath(null);
    if (previewPurpose === 'backing') {
      await song.load(path);
      return;
    }
    if (previewPurpose !== 'vocal') return;
    if (await importLead(path, context)) {
      setLeadFolder(folderOf(path));
      singers.setTracks([]);
      setEditingSingerId(null);
      resetIdentity();
    }
  };

  const addVocalTrack = async (path: string | null) => {
    if (guard.busy() || recording === null) return;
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
    engine.pause();
    const id = await singers.importTrack(chosen, lead.capabilities, lead.settings);
    if (id === null) return;
    setEditingSingerId(id);
    setWorkspace('piano');
  };

  const save = (saveAs: boolean) => persistence.save(saveAs);
  const open = (path: string | null, reopening: boolean) => persistence.open(path, reopening);

  const runExport = (options: ExportOptions, destination: string | null) => {
    void ExportJob(options, {
      lead: exportLead(record),
      // Every voice goes to the export, so one that cannot be mixed in is never left out silently.
      harmonies: harmonies.map((track, index) => {
        const voice = harmonyVoices[index];
        return {
          id: track.id,
          muted: track.mute,
          levelDb: track.levelDb,
          pan: track.pan,
          voice: {
            status: voice?.status ?? 'waiting',
            samples: voice?.samples ?? null,
            conversion: track.rvc === undefined ? null : (voice?.rvcStatus ?? null),
          },
        };
      }),
      singers: singers.tracks.map((track) => {
        const trackRender = sessionView(track.session).render;
        return {
          id: track.id,
          name: track.name,
          mute: track.mute,
          levelDb: track.levelDb,
          pan: track.pan,
          offsetSeconds: track.offsetSeconds,
          durationSeconds: singerDuration(track),
          analysisReady: track.session.analysis.kind === 'ready',
          renderCurrent: trackRender.kind === 'current',
          assetId: retainedAudio(track.session)?.assetId ?? null,
          renderId: trackRender.kind === 'current' ? trackRender.render.renderId : null,
        };
      }),
      leadOffSpans,
      mix: { ...mix, backing: backing?.bytes ?? null, effects: mix.effects === undefined ? undefined : { ...mix.effects } },
      chains: exportChains(mix, setMix, markers, chainPlayback),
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

  // ---- Guards ----------------------------------------------------------------------------
  const startNewProject = async () => {
    LastSessionStore.forget(pageStorage());
    if (inShell) {
      for (const track of singers.tracks) await DesktopService.removeVocalTrack(track.id).catch(() => {});
    }
    onNewProject();
  };

  const performAction = async (action: SessionAction) => {
    if (action === 'update' && operationRunningOf({ ...record, work: guard.held() })) {
      setSessionError(WAIT_UPDATE_TEXT);
      return;
    }
    setPendingConfirm(null);
    if (action === 'new') await startNewProject();
    else if (action === 'open') await open(null, false);
    else if (action === 'close') await DesktopService.closeApp().catch(() => {});
    else {
      await guard.runExclusive('install', 'page', () => update.install(), undefined);
    }
  };

  const requestAction = (action: SessionAction) => {
    // The guard is read as it is now: work may have started since the last render.
    const decision = guardDecision(action, guardInputs({ ...record, work: guard.held() }, dirty, update.state.kind === 'installing'));
    if (decision === 'wait') {
      setSessionError(WAIT_TEXT);
      return;
    }
    engine.pause();
    if (decision === 'confirm') setPendingConfirm(action);
    else void performAction(action);
  };

  const historyStep = (step: HistoryStep) => {
    if (isTextTarget(document.activeElement)) {
      document.execCommand(step);
      return;
    }
    // The roll's workspace acts on the singer it shows; everywhere else undo belongs to the lead.
    const singer = workspace === 'piano' ? editedSinger : null;
    const history = singer === null ? view.editing : sessionView(singer.session).editing;
    if (dialogOpen() || guard.busy() || !(step === 'undo' ? history.canUndo : history.canRedo)) return;
    cancelGestures(singer === null ? 'lead' : singer.id);
    editGeneration.current += 1;
    setVolumePreview(null);
    setSessionError(null);
    if (singer === null) dispatch({ type: step });
    else singers.dispatch(singer.id, { type: step });
  };

  const target: ActionTarget = {
    request: requestAction,
    history: historyStep,
    save: (saveAs) => void save(saveAs),
    openExport: () => setExportOpen(true),
  };
  const run = (action: FrameAction) => action.perform(target);

  // Registered once; they reach the latest state through this ref.
  const latest = useRef({ run, requestAction });
  latest.current = { run, requestAction };

  useEffect(() => {
    if (!inShell) return;
    const stopClose = listenToEvent('session-close-requested', () => latest.current.requestAction('close'));
    const stopMenu = listenToEvent('session-menu', (id) => {
      const action = menuAction(id);
      if (action !== null) latest.current.run(action);
    });
    return () => {
      stopClose();
      stopMenu();
    };
  }, [inShell]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = keyAction(event, { textTarget: isTextTarget(event.target), dialogOpen: dialogOpen() });
      if (action === null) return;
      event.preventDefault();
      if (action !== 'swallow') latest.current.run(action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useAutosaveDriver({
    scope: recording !== null && sessionPath !== null ? `${recording.assetId}:${sessionPath}` : null,
    dirty: persistence.autosaveDirty,
    ready: autosaveReady(record),
    saveCounter: persistence.saveCounter,
    save: () => persistence.save(false, true),
  });

  // The lead's review follows the engine: whether it plays, and where it stopped.
  useEffect(() => {
    dispatch({ type: 'review/playing', playing: engine.playing });
    dispatch({ type: 'review/position', positionSeconds: engine.currentPosition() });
  }, [engine.playing]);

  // A singer's chain goes with the singer; the loop stays inside the song.
  const singerIds = singers.tracks.map((track) => track.id).join('\n');
  useEffect(() => {
    const ids = new Set(singerIds.split('\n'));
    setMix((value) => {
      const chains = value.vocalChains;
      if (chains === undefined) return value;
      const kept = Object.entries(chains).filter(([id]) => ids.has(id));
      if (kept.length === Object.keys(chains).length) return value;
      const { vocalChains: _dropped, ...rest } = value;
      return kept.length === 0 ? rest : { ...rest, vocalChains: Object.fromEntries(kept) };
    });
  }, [singerIds]);
  const loop = lead.review.loop;
  useEffect(() => {
    if (loop === null || recording === null || loop.endSeconds <= songSeconds) return;
    dispatch({ type: 'review/loop', loop: loop.startSeconds >= songSeconds ? null : { ...loop, endSeconds: songSeconds } });
  }, [loop, songSeconds, recording, dispatch]);

  // ---- The one reopening of the last session ----------------------------------------------
  const reopened = useRef(false);
  useEffect(() => {
    if (!restoreLast || reopened.current || connection.state !== 'ready') return;
    reopened.current = true;
    const last = LastSessionStore.read(pageStorage());
    if (last === null || recording !== null || guard.busy() || dialogsShown || pendingConfirm !== null) return;
    void open(last, true);
  });

  // ---- Note edits and automatic apply -------------------------------------------------------
  const shown = analysis === null ? null : effectiveAnalysis(analysis, lead.settings);
  const schedulerRef = useRef<{ attemptedKey(key: string): void }>({ attemptedKey: () => {} });
  const auditionCancel = audition.cancel;
  useEffect(() => {
    // Only the lead's pending preview: undoing a singer's edit leaves it alone.
    const onCancel = (event: Event) => {
      if (cancelledVocal(event) === 'lead') auditionCancel();
    };
    window.addEventListener(CANCEL_GESTURE, onCancel);
    return () => window.removeEventListener(CANCEL_GESTURE, onCancel);
  }, [auditionCancel]);
  const auditionError = audition.status === 'error' ? audition.error : null;
  const frame: EditFrame = {
    service: DesktopService,
    guard,
    generation: editGeneration,
    getState: leadStore.getState,
    dispatch,
    setNotice: setSessionError,
    setStatus: setStatusText,
    setInert,
    playback: { isPlaying: () => engine.playing, pause: engine.pause, auditioning: () => engine.auditioningNote },
    previews: { preview: audition.request, cancel: audition.cancel },
    scheduler: { attemptedKey: (key) => schedulerRef.current.attemptedKey(key) },
    applyKey: (analysisId, settings) => autoApplyKey(rollGeneration, analysisId, settings),
  };
  const leadNotesState = useVocalNotes(inShell ? DesktopService : null, lead, leadStore.getState);
  const applyKey = analysis === null ? null : autoApplyKey(rollGeneration, analysis.analysisId, lead.settings);
  const applyLead = () => void applyCorrection(frame);
  schedulerRef.current = useAutoApplyScheduler(applyKey, readyToAutoApply(record), () => applyCorrection(frame));

  const edit = (settings: TuningSettings, group?: string) => dispatch({ type: 'edit', settings, group: group ?? null });
  const onLoop = () => {
    if (lead.review.loop !== null) dispatch({ type: 'review/loop', loop: null });
    else if (recording !== null) dispatch({ type: 'review/loop', loop: { startSeconds: 0, endSeconds: songSeconds } });
  };

  // ---- Workspaces --------------------------------------------------------------------------
  const setNotesOpen = (value: boolean) => {
    setNotesOpenState(value);
    writeNotesOpen(value);
  };
  const leadBusy = lead.source.kind === 'importing' || lead.analysis.kind === 'busy';
  const singerBusy = operationRunning;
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



  return {
    inShell,
    hasChooser,
    rvcSetup,
    connection,
    storeDispatch,
    leadStore,
    lead,
    dispatch,
    view,
    studioStore,
    guard,
    work,
    editGeneration,
    singers,
    editingSingerId,
    setEditingSingerId,
    editedSinger,
    cancelFailure,
    setCancelFailure,
    workspace,
    setWorkspace,
    notesOpen,
    setNotesOpenState,
    notePanel,
    setNotePanel,
    aboutOpen,
    setAboutOpen,
    exportOpen,
    setExportOpen,
    exportTiming,
    setExportTiming,
    leadFolder,
    pathDialog,
    setPathDialog,
    previewPath,
    setPreviewPath,
    previewPurpose,
    setPreviewPurpose,
    pendingConfirm,
    setPendingConfirm,
    mix,
    setMix,
    chainRequest,
    setChainRequest,
    rollGeneration,
    setRollGeneration,
    pianoView,
    setPianoView,
    inert,
    setInert,
    volumePreview,
    setVolumePreview,
    backingIds,
    backing,
    setBacking,
    shellStatus,
    recording,
    render,
    analysis,
    songSeconds,
    hasCorrected,
    playbackSource,
    dialogsShown,
    fileWork,
    playbackEnabled,
    harmonyImporting,
    setHarmonyImporting,
    harmonyImportError,
    setHarmonyImportError,
    harmonies,
    markers,
    harmonyInput,
    leadFile,
    leadNotes,
    harmonyVoices,
    updateHarmonies,
    onImportHarmony,
    audibility,
    singerAudio,
    noteGains,
    leadOffSpans,
    clickGrid,
    singerNames,
    engineChains,
    engine,
    chainPlayback,
    backingBuffer,
    backingPeaks,
    playGate,
    song,
    structure,
    savedView,
    audition,
    playback,
    persistence,
    sessionPath,
    statusText,
    progressText,
    sessionError,
    setSessionError,
    setStatusText,
    autosaveError,
    lastSavedAt,
    dirty,
    record,
    operationRunning,
    working,
    autosaving,
    context,
    cancel,
    resetIdentity,
    chooseVocal,
    chooseAudio,
    importChosen,
    addVocalTrack,
    save,
    open,
    runExport,
    startNewProject,
    performAction,
    requestAction,
    historyStep,
    target,
    run,
    latest,
    singerIds,
    loop,
    reopened,
    shown,
    schedulerRef,
    auditionCancel,
    auditionError,
    frame,
    leadNotesState,
    applyKey,
    applyLead,
    edit,
    onLoop,
    setNotesOpen,
    leadBusy,
    singerBusy,
    singerCallbacks,
    toggleMix,
    singerPeaks,
    openChain,
    addEnabled,
    restoreLast,
    onNewProject,
    update,
  };
}

export type Studio = ReturnType<typeof useStudio>;
