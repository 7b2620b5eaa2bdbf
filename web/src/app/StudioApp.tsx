// The studio frame: the lead's session, the one busy ref that keeps long operations apart, the
// toolbar, the workspace, the transport and the dialogs, and the guards that stand before every
// action that would drop the page's work.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ChainScreen, exportChains, type ChainPlayback } from './chainScreen';
import { autoApplyKey, useAutoApplyScheduler } from '../correction/AutoApplyScheduler';
import { CorrectionSettingsPanel } from '../correction/CorrectionSettingsPanel';
import { ExportDialog, ExportJob, PAGE_EXPORT_SERVICES, type ExportOptions, type ExportTiming } from '../correction/export';
import { KeyDetectionPanel } from '../correction/KeyDetectionPanel';
import { NotesPanel } from '../correction/NotesPanel';
import { NotesSidebar } from '../correction/NotesSidebar';
import { NoteVolumeLane } from '../correction/NoteVolumeLane';
import { PianoRoll, type PianoSavedView } from '../correction/roll/PianoRoll';
import { RenderBadge } from '../correction/RenderBadge';
import { BeatGridPanel, PhraseTimingPanel } from '../correction/RhythmPanels';
import {
  applyCorrection,
  commitSelectionEdit,
  loadNoteLevels,
  rollEdits,
  rollSettings,
  type EditFrame,
} from '../correction/workflows';
import { newHarmonyId, randomUuid, type NoteGain, type NoteLevel, type NoteOverride, type SongMarker, type SungNote, type TuningSettings } from '../domain/audio';
import {
  addHarmony,
  changeHarmony,
  harmonyLabel,
  harmonyMarking,
  harmonyName,
  mixAudibility,
  songKey,
  trackGain,
  type HarmonyTrack,
} from '../domain/harmony';
import { HarmonyTrackPanel } from '../harmony/HarmonyTrackPanel';
import { noteNumbers } from '../domain/noteEdits';
import {
  BROWSER_PREVIEW,
  CONNECTING,
  WAIT_TEXT,
  WAIT_UPDATE_TEXT,
  canAddSinger,
  chainKeyForRow,
  chainTracks,
  connectedStatus,
  correctionProblem,
  correctionTitle,
  guardDecision,
  menuCommand,
  percentDbText,
  shortcutCommand,
  trackRows,
  tracksSummary,
  updateNoticeText,
  type FrameCommand,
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
  renderProblem,
  retainedRender,
  sessionReducer,
  sessionView,
  type LiveMixSettings,
  withHarmonyBusChain,
  type LoopRange,
} from '../domain/session';
import { AudioPreviewDialog } from '../intake/AudioPreviewDialog';
import { AutoAlignPanel } from '../intake/AutoAlignPanel';
import { BackingPanel } from '../intake/BackingPanel';
import { SongLanes, SongStrip } from '../intake/SongStrip';
import { useSongState } from '../intake/songState';
import type { BackingTrack } from '../intake/importWorkflows';
import { analyseLead } from '../intake/analysis';
import { chooseImportFile, importLead } from '../intake/importWorkflows';
import { LeadImportPanel, withLeadOff } from '../intake/LeadImportPanel';
import { OpenByPathDialog, type PathPurpose } from '../intake/OpenByPathDialog';
import { DesktopService, FileDialogs, isDesktopShell, shellBridge, listenToEvent, normaliseError } from '../shell';
import { createStore, loadAppStatus, selectConnection, useDispatch, useSelector } from '../store';
import { useHarmonyRenderer } from '../harmony/HarmonyRenderer';
import { HarmoniesPanel } from '../harmony/HarmoniesPanel';
import { importHarmony } from '../harmony/importHarmony';
import { usePlaybackEngine, type EngineGrid } from '../tracks/PlaybackEngine';
import { liveChains } from '../tracks/liveChains';
import { LeadOffSections } from '../tracks/leadOff';
import { useNoteAudition } from '../tracks/noteAudition';
import { bakedGainRegions } from '../domain/noteGain';
import { LastSessionStore, pageStorage, useAutosaveDriver } from '../tracks/persistence';
import { useSessionPersistence, type SessionPlayback } from '../tracks/sessionWorkflows';
import { SingerPanel, type SingerCallbacks } from '../tracks/SingerPanel';
import { SingerEditor, VocalToEdit } from '../tracks/SingerEditor';
import { useSingerBuffers } from '../tracks/singerBuffers';
import { usePlayGate } from '../tracks/playGate';
import { TracksPage, type TrackRow } from '../tracks/TracksPage';
import { TrackOverview } from '../tracks/TrackOverview';
import { mixedPeaks } from '../tracks/waveform';
import { singerDuration, songLength, useVocalTracks, type VocalTrack } from '../tracks/vocalTracks';
import { Alert, Button, Icon, Reveal } from '../ui';
import { RvcConnectPanel } from '../voice/RvcConnectPanel';
import { useRvcModel } from '../voice/useRvcModel';
import type { UpdateHandle } from '../shell/update/UpdateChecks';
import { PreviewNotice } from './Chrome';
import { SavePrompt } from './SavePrompt';
import { SessionToolbar } from './SessionToolbar';
import { TransportBar } from './TransportBar';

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
const NO_NOTES: readonly SungNote[] = [];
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

export function StudioApp({ restoreLast, onNewProject, update }: StudioAppProps) {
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

  const busyRef = useRef(false);
  const installingUpdate = useRef(false);
  const editGeneration = useRef(0);
  const singers = useVocalTracks(busyRef);
  // The singer the piano roll edits instead of the lead; a removed singer gives the lead back.
  const [editingSingerId, setEditingSingerId] = useState<string | null>(null);
  const editedSinger = singers.tracks.find((track) => track.id === editingSingerId) ?? null;
  const [installing, setWorking] = useState(false);
  const [fileWork, setFileWork] = useState(false);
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
  const [pendingConfirm, setPendingConfirm] = useState<SessionAction | null>(null);
  const [mix, setMix] = useState<Mix>(INITIAL_MIX);
  const [chainRequest, setChainRequest] = useState('vocal');
  const [rollGeneration, setRollGeneration] = useState(0);
  const [pianoView, setPianoView] = useState<PianoSavedView | null>(null);
  const [inert, setInert] = useState(false);
  const [levels, setLevels] = useState<NoteLevel[]>([]);
  const [levelsError, setLevelsError] = useState<string | null>(null);
  const [, setVolumePreview] = useState<NoteGain[] | null>(null);
  const [selectedIds, setSelectedIds] = useState<readonly string[]>([]);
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
  const playbackEnabled = view.transport.enabled && !fileWork && !dialogsShown;
  // ---- Harmony voices -----------------------------------------------------------------------
  const [harmonyImporting, setHarmonyImporting] = useState(false);
  const [harmonyImportError, setHarmonyImportError] = useState<string | null>(null);
  const harmonies = mix.harmonies ?? NO_HARMONIES;
  const markers = lead.settings.markers ?? NO_MARKERS;
  const harmonyInput = useMemo(
    () =>
      !inShell || analysis === null || render === null || recording === null
        ? null
        : {
            analysisId: analysis.analysisId,
            renderId: render.render.renderId,
            settings: render.settings,
            key: songKey(render.settings.keyOverride, analysis.keyCandidates),
            sampleRate: recording.sampleRateHz,
            chords: lead.settings.chords ?? [],
            chordNotes: lead.settings.harmonyChordNotes ?? [],
            holdNotes: lead.settings.harmonyHoldNotes ?? [],
          },
    [inShell, analysis, render, recording, lead.settings.chords, lead.settings.harmonyChordNotes, lead.settings.harmonyHoldNotes],
  );
  const leadFile = useMemo(
    () =>
      !inShell || recording === null
        ? null
        : {
            assetId: recording.assetId,
            sampleRate: recording.sampleRateHz,
            length: Math.round(recording.durationSeconds * recording.sampleRateHz),
          },
    [inShell, recording],
  );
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
      busyRef,
      pick: () => FileDialogs.pickHarmonyFile(),
      importFile: (request) => DesktopService.importHarmonyFile(request),
      setImporting: setHarmonyImporting,
      setError: setHarmonyImportError,
      updateTracks: updateHarmonies,
    });

  // Singers follow the same mute and solo rule as the harmony voices.
  const audibility = mixAudibility(mix, mix.backing !== null, [...harmonies, ...singers.tracks]);
  const singerAudio = useSingerBuffers(singers.tracks, recording?.sampleRateHz ?? null, songSeconds, playbackSource);
  const noteGainBase = useMemo(
    () =>
      analysis === null || render === null
        ? []
        : bakedGainRegions(effectiveAnalysis(analysis, render.settings).notes, render.settings, render.render, recording?.sampleRateHz),
    [analysis, render, recording?.sampleRateHz],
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
    noteGains: {
      renderId: render?.render.renderId ?? null,
      base: noteGainBase,
      desired: lead.settings.noteGain ?? [],
      ids: leadNotes?.map((note) => note.id) ?? [],
    },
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
    busyRef,
  });
  clickGrid.current = song.tempo === null || song.origin === null ? null : { bpm: song.tempo.bpm, phaseSeconds: song.origin, grid: song.grid };
  const operationRunning =
    harmonyVoices.some((voice) => voice.status === 'rendering') ||
    singers.busy ||
    lead.render.kind === 'busy' ||
    lead.analysis.kind === 'busy' ||
    lead.source.kind === 'importing' ||
    lead.exportState.kind === 'busy';

  const playback: SessionPlayback = {
    position: engine.currentPosition,
    pause: engine.pause,
    seek: engine.seek,
    playing: engine.playing,
    readyAssetId: engine.ready ? engine.loadedAssetId : null,
    // The live plug-in streams are not wired to the engine yet: chains keep their saved states.
    snapshotChain: async () => null,
  };
  const persistence = useSessionPersistence({
    hasChooser,
    busyRef,
    lead: leadStore,
    singers,
    mix,
    setMix,
    piano: pianoView,
    restorePiano: (view) => {
      setPianoView(view as PianoSavedView);
      setRollGeneration((value) => value + 1);
    },
    playback,
    setHeld: setFileWork,
    onOpened: () => setEditingSingerId(null),
  });
  const { sessionPath, statusText, progressText, sessionError, setSessionError, setStatusText, autosaveError, autosaving, lastSavedAt, dirty } =
    persistence;
  const working = installing || persistence.working;

  // ---- Long operations -------------------------------------------------------------------
  const context = { busyRef, dispatch };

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
    const path = await chooseImportFile({ ...context, setFileWork });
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
      singers.setTracks([]);
      setEditingSingerId(null);
      resetIdentity();
    }
  };

  const addVocalTrack = async (path: string | null) => {
    if (busyRef.current || recording === null) return;
    let chosen = path;
    if (chosen === null) {
      setFileWork(true);
      try {
        chosen = await FileDialogs.pickVocalFile();
      } catch (failure) {
        setSessionError(normaliseError(failure, 'import_vocal_track').message);
        return;
      } finally {
        setFileWork(false);
      }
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
      lead:
        recording === null
          ? null
          : {
              assetId: recording.assetId,
              fileName: recording.fileName,
              sampleRateHz: recording.sampleRateHz,
              durationSeconds: recording.durationSeconds,
              renderId: view.render.kind === 'current' ? view.render.render.renderId : null,
            },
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
      busyRef,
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
    if (action === 'update' && (busyRef.current || operationRunning)) {
      setSessionError(WAIT_UPDATE_TEXT);
      return;
    }
    setPendingConfirm(null);
    if (action === 'new') await startNewProject();
    else if (action === 'open') await open(null, false);
    else if (action === 'close') await DesktopService.closeApp().catch(() => {});
    else {
      installingUpdate.current = true;
      setWorking(true);
      try {
        await update.install();
      } finally {
        installingUpdate.current = false;
        setWorking(false);
      }
    }
  };

  const requestAction = (action: SessionAction) => {
    const inputs = {
      busy: busyRef.current,
      installingUpdate: installingUpdate.current,
      updateInstalling: update.state.kind === 'installing',
      working,
      fileWork,
      operationRunning,
      dirty,
    };
    const decision = guardDecision(action, inputs);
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
    if (dialogOpen() || busyRef.current || !(step === 'undo' ? history.canUndo : history.canRedo)) return;
    window.dispatchEvent(new Event('varelune:cancel-gesture'));
    editGeneration.current += 1;
    setVolumePreview(null);
    setSessionError(null);
    if (singer === null) dispatch({ type: step });
    else singers.dispatch(singer.id, { type: step });
  };

  const run = (command: FrameCommand) => {
    if (command.kind === 'request') requestAction(command.action);
    else if (command.kind === 'history') historyStep(command.step);
    else if (command.kind === 'save') void save(command.saveAs);
    else if (command.kind === 'export') setExportOpen(true);
  };

  // Registered once; they reach the latest state through this ref.
  const latest = useRef({ run, requestAction });
  latest.current = { run, requestAction };

  useEffect(() => {
    if (!inShell) return;
    const stopClose = listenToEvent('session-close-requested', () => latest.current.requestAction('close'));
    const stopMenu = listenToEvent('session-menu', (id) => {
      const command = menuCommand(id);
      if (command !== null) latest.current.run(command);
    });
    return () => {
      stopClose();
      stopMenu();
    };
  }, [inShell]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const command = shortcutCommand(event, { textTarget: isTextTarget(event.target), dialogOpen: dialogOpen() });
      if (command === null) return;
      event.preventDefault();
      latest.current.run(command);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useAutosaveDriver({
    scope: recording !== null && sessionPath !== null ? `${recording.assetId}:${sessionPath}` : null,
    dirty: persistence.autosaveDirty,
    ready:
      inShell &&
      !busyRef.current &&
      !working &&
      !fileWork &&
      !dialogsShown &&
      pendingConfirm === null &&
      persistence.pathPrompt === null &&
      !operationRunning,
    saveCounter: persistence.saveCounter,
    save: () => persistence.save(false, true),
  });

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
    if (last === null || recording !== null || busyRef.current || fileWork || dialogsShown || pendingConfirm !== null) return;
    void open(last, true);
  });

  // ---- Note edits and automatic apply -------------------------------------------------------
  const shown = analysis === null ? null : effectiveAnalysis(analysis, lead.settings);
  const numbers = analysis === null ? new Map<string, number>() : noteNumbers(analysis.notes);
  const schedulerRef = useRef<{ attemptedKey(key: string): void }>({ attemptedKey: () => {} });
  // One back-end note preview at a time, played by the engine in place of the lead.
  const audition = useNoteAudition(analysis?.analysisId ?? null, lead.settings, view.tuningEnabled && !operationRunning && !working && !fileWork, engine);
  const auditionCancel = audition.cancel;
  useEffect(() => {
    window.addEventListener('varelune:cancel-gesture', auditionCancel);
    return () => window.removeEventListener('varelune:cancel-gesture', auditionCancel);
  }, [auditionCancel]);
  const auditionError = audition.status === 'error' ? `Note preview: ${audition.error}` : null;
  const frame: EditFrame = {
    service: DesktopService,
    busyRef,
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
  const applyKey = analysis === null ? null : autoApplyKey(rollGeneration, analysis.analysisId, lead.settings);
  const renderCurrent = view.render.kind === 'current' || view.render.kind === 'rendering';
  const applyLead = () => void applyCorrection(frame);
  schedulerRef.current = useAutoApplyScheduler(
    applyKey,
    view.tuningEnabled && !renderCurrent && !working && !fileWork && !dialogsShown && pendingConfirm === null && !exportOpen,
    applyLead,
  );
  const selectionEdit = (operation: Parameters<typeof commitSelectionEdit>[1]) => void commitSelectionEdit(frame, operation);
  const setOverride = (override: NoteOverride) => selectionEdit({ kind: 'pitch', overrides: [override] });
  const clearOverride = (noteId: string) => selectionEdit({ kind: 'automaticPitch', ids: [noteId] });
  const { onOriginalPitch: _originalPitch, ...roll } = rollEdits(frame, setVolumePreview);

  // Source levels follow the shown analysis and its note structure, never the other settings.
  const { noteSplits, noteMerges } = lead.settings;
  useEffect(() => {
    setLevels([]);
    setLevelsError(null);
    if (analysis === null || !inShell) return;
    return loadNoteLevels(DesktopService, analysis.analysisId, leadStore.getState().settings, (list, error) => {
      setLevels(list);
      setLevelsError(error);
    });
  }, [analysis, noteSplits, noteMerges, inShell, leadStore]);
  useEffect(() => setSelectedIds([]), [analysis]);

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
  const singerBusy = busyRef.current || operationRunning || fileWork;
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
  // The key follows the instrumental when there is one, else the lead.
  const keyPanel = (
    <KeyDetectionPanel
      view={view.analysis}
      settings={lead.settings}
      enabled={view.tuningEnabled}
      busy={lead.render.kind === 'busy'}
      onChange={(settings) => edit(settings)}
      onUseKey={(candidate) => edit({ ...lead.settings, keyOverride: candidate.key })}
      backingKey={backing === null ? undefined : song.backingKey}
    />
  );
  const singerPeaks = new Map(singerAudio.buffers.map((entry) => [entry.id, entry.peaks]));
  const rows: TrackRow[] = trackRows({
    songSeconds,
    recording: recording === null ? null : { fileName: recording.fileName, durationSeconds: recording.durationSeconds },
    backing: backing === null ? null : { fileName: backing.fileName, durationSeconds: engine.backingBuffer?.duration ?? 0, offsetSeconds: mix.offset },
    singers: singers.tracks.map((track) => ({
      id: track.id,
      name: track.name,
      fileName: retainedAudio(track.session)?.fileName ?? '',
      durationSeconds: singerDuration(track),
      offsetSeconds: track.offsetSeconds,
    })),
  }).map((row): TrackRow => {
    const track = singers.tracks.find((candidate) => candidate.id === row.id);
    if (track !== undefined) {
      const trackView = sessionView(track.session);
      return {
        ...row,
        peaks: singerPeaks.get(track.id) ?? [],
        info: <RenderBadge render={trackView.render} />,
        problem: renderProblem(trackView.render),
        mix: {
          enabled: !singerBusy,
          muted: track.mute,
          solo: track.solo,
          onMute: () => singers.change(track.id, { mute: !track.mute }),
          onSolo: () => singers.change(track.id, { solo: !track.solo }),
          level: track.levelDb,
          min: -60,
          max: 12,
          step: 0.5,
          format: (level) => `${level.toFixed(1)} dB`,
          onLevel: (levelDb) => singers.change(track.id, { levelDb }),
        },
        pan: { value: track.pan, onChange: (pan) => singers.change(track.id, { pan }) },
        header: <SingerPanel track={track} disabled={singerBusy} callbacks={singerCallbacks(track)} />,
      };
    }
    if (row.id === 'instrumental') {
      return {
        ...row,
        peaks: backingPeaks,
        audible: audibility.backing,
        mix: {
          enabled: recording !== null && view.importEnabled && !fileWork && row.available,
          muted: mix.backingMuted ?? false,
          solo: mix.backingSolo ?? false,
          onMute: toggleMix('backingMuted'),
          onSolo: toggleMix('backingSolo'),
          level: Math.round(mix.backingLevel * 100),
          max: 100,
          format: percentDbText,
          onLevel: (level) => setMix((value) => ({ ...value, backingLevel: level / 100 })),
        },
        header: (
          <>
            <BackingPanel
              fileName={backing?.fileName ?? null}
              ready={engine.backingReady}
              error={song.backingError ?? engine.backingError}
              enabled={recording !== null && view.importEnabled && !fileWork && !song.loading}
              offset={mix.offset}
              level={mix.backingLevel}
              onChoose={hasChooser ? () => void chooseAudio('backing') : undefined}
              onPathChoose={() => setPathDialog('backing')}
              onRemove={song.remove}
              onOffset={song.changeOffset}
              onLevel={(level) => setMix((value) => ({ ...value, backingLevel: level }))}
            >
              {backing === null ? null : keyPanel}
              <BeatGridPanel
                settings={lead.settings}
                enabled={recording !== null}
                grid={song.beats.grid}
                detecting={song.beats.detecting}
                hasBacking={engine.backingReady}
                backingOffset={mix.offset}
                onDetect={() => song.beats.detect(song.grid.meter.denominator === 4 ? song.grid.meter.numerator : 4)}
                onChange={(settings) => edit(settings)}
                onBarOne={song.setBarOffset}
              />
              <AutoAlignPanel
                job={song.alignment}
                offset={mix.offset}
                enabled={recording !== null && engine.backingReady && !fileWork}
                preview={song.preview}
                onListen={song.listen}
                onKeep={song.keep}
                onRevert={song.revert}
              />
            </BackingPanel>
            <Button variant="ghost" icon="chain" onClick={() => openChain(row.id)}>
              Effects
            </Button>
          </>
        ),
      };
    }
    return {
    ...row,
    peaks: engine.peaks,
    audible: audibility.lead,
    info: recording !== null ? <RenderBadge render={view.render} /> : undefined,
    problem: renderProblem(view.render),
    mix: {
      enabled: view.importEnabled && !fileWork,
      muted: mix.vocalMuted ?? false,
      solo: mix.vocalSolo ?? false,
      onMute: toggleMix('vocalMuted'),
      onSolo: toggleMix('vocalSolo'),
      level: Math.round(mix.vocalLevel * 100),
      max: 200,
      format: percentDbText,
      onLevel: (level) => setMix((value) => ({ ...value, vocalLevel: level / 100 })),
    },
    header: (
        <LeadImportPanel
          recording={view.recording}
          enabled={view.importEnabled && !fileWork}
          onImport={hasChooser ? () => void chooseVocal() : undefined}
          onPathImport={() => setPathDialog('vocal')}
          onCancel={cancel}
          badge={<RenderBadge render={view.render} />}
          sections={{
            markers: lead.settings.markers ?? [],
            off: mix.leadOffSections ?? [],
            onChange: (off) => setMix((value) => withLeadOff(value, off)),
          }}
        >
          {backing === null ? keyPanel : null}
          <CorrectionSettingsPanel
            automatic
            settings={lead.settings}
            render={view.render}
            enabled={view.tuningEnabled}
            onChange={edit}
            onApply={applyLead}
            onCancel={cancel}
            extra={
              <PhraseTimingPanel
                settings={lead.settings}
                enabled={view.tuningEnabled}
                onChange={(settings) => edit(settings)}
                render={render?.render ?? null}
              />
            }
          />
        </LeadImportPanel>
      ),
    };
  });
  harmonies.forEach((track, index) => {
    const voice = harmonyVoices[index] ?? null;
    const name = harmonyName(track);
    const peaks = voice?.peaks ?? [];
    rows.push({
      id: track.id,
      kind: 'harmony',
      label: name,
      detail: track.source?.fileName ?? `Harmony · ${harmonyLabel(track.steps)}`,
      peaks,
      available: peaks.length > 0,
      audible: audibility.voices[track.id] ?? true,
      start: 0,
      width: songSeconds > 0 ? (recording?.durationSeconds ?? 0) / songSeconds : 0,
      mix: {
        enabled: true,
        muted: track.mute,
        solo: track.solo,
        onMute: () => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { mute: !track.mute })),
        onSolo: () => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { solo: !track.solo })),
        level: track.levelDb,
        min: -30,
        max: 6,
        step: 0.5,
        format: (level) => `${level.toFixed(1)} dB`,
        onLevel: (levelDb) => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { levelDb })),
      },
      pan: { value: track.pan, onChange: (pan) => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { pan })) },
      header: (
        <HarmonyTrackPanel
          track={track}
          voice={voice}
          markers={markers}
          chordCount={lead.settings.chords?.length ?? 0}
          rvcSetup={inShell ? rvcSetup : undefined}
          disabled={harmonyImporting}
          onChange={(id, patch) => updateHarmonies((tracks) => changeHarmony(tracks, id, patch))}
        />
      ),
    });
  });
  const openChain = (rowId: string) => {
    setChainRequest(chainKeyForRow(rowId, singers.tracks.map((track) => track.id), harmonies.map((track) => track.id)));
    setWorkspace('chain');
  };
  const addEnabled = canAddSinger(recording !== null, busyRef.current, fileWork, singers.tracks.length);

  // Built here, not inside the roll's lane callback, so a pan (the roll calling it with a new
  // view) leaves every other input the same and the memoised lane draws only what moved.
  const laneProps = {
    notes: shown?.notes ?? NO_NOTES,
    gains: lead.settings.noteGain,
    levels,
    levelsError,
    enabled: view.editing.enabled,
    selectedIds,
    onSelect: (noteId: string) => setSelectedIds([noteId]),
    onPreview: setVolumePreview,
    onCommit: (gains: NoteGain[]) => selectionEdit({ kind: 'volumeBatch', gains }),
  };

  let page;
  if (workspace === 'tracks') {
    page = (
      <TracksPage
        rows={rows}
        duration={songSeconds}
        markers={lead.settings.markers ?? []}
        position={engine.position}
        playing={engine.playing}
        currentPosition={engine.currentPosition}
        loop={lead.review.loop}
        onSeek={playbackEnabled ? engine.seek : undefined}
        onEffects={openChain}
        actions={<RvcConnectPanel setup={rvcSetup} available={inShell} />}
        summary={tracksSummary(recording !== null, singers.tracks.length, backing !== null, harmonies.length)}
        footer={
          <>
            <div className="inspector-actions btn-row">
              {hasChooser ? (
                <Button icon="import" disabled={!addEnabled} onClick={() => void addVocalTrack(null)}>
                  Add vocal track…
                </Button>
              ) : null}
              <Button disabled={!addEnabled} onClick={() => setPathDialog('singer')}>
                Add vocal by path…
              </Button>
            </div>
            <HarmoniesPanel
              count={harmonies.length}
              songKey={songKey(lead.settings.keyOverride, analysis?.keyCandidates ?? [])}
              available={leadFile !== null && !harmonyImporting && !fileWork}
              ready={render !== null}
              onAdd={(steps) =>
                updateHarmonies((tracks) => addHarmony(tracks, steps, newHarmonyId(), (lead.settings.chords?.length ?? 0) > 0))
              }
              chordCount={lead.settings.chords?.length ?? 0}
              chordStatus={song.chordsStatus === 'detecting' ? 'detecting' : song.chordsStatus === 'error' ? 'error' : 'idle'}
              hasBacking={backing !== null}
              onDetectChords={song.detectChords}
              onImport={hasChooser ? () => onImportHarmony(null) : undefined}
              onImportPath={() => setPathDialog('harmony')}
              importError={harmonyImportError}
            />
          </>
        }
      />
    );
  } else if (workspace === 'chain') {
    page = (
      <ChainScreen
        requestedTrack={chainRequest}
        mix={mix}
        setMix={setMix}
        markers={markers}
        inShell={inShell}
        playback={chainPlayback}
        facts={chainTracks({
          playing: engine.playing,
          source: playbackSource,
          recordingName: recording?.fileName ?? null,
          backingName: backing?.fileName ?? null,
          harmonies: harmonies.length,
          harmoniesFlowing: harmonies.some((track, index) => !track.mute && harmonyVoices[index]?.status === 'ready'),
          singers: singers.tracks.map((track) => ({ id: track.id, name: track.name, inMix: audibility.voices[track.id] === true })),
          harmonyTracks: harmonies.map((track, index) => ({
            id: track.id,
            name: track.name === '' ? harmonyLabel(track.steps) : track.name,
            origin: track.source?.fileName ?? harmonyLabel(track.steps),
            pan: track.pan,
            levelDb: track.levelDb,
            flowing: !track.mute && harmonyVoices[index]?.status === 'ready',
          })),
        })}
      />
    );
  } else {
    page = (
      <>
        {recording === null ? null : (
          <SongStrip
            song={song}
            currentPosition={engine.currentPosition}
            onGrid={(grid) => {
              song.setGrid(grid);
              setPianoView((current) => ({
                ...(current ?? { time: null, pitch: null, original: true, corrected: true, ruler: 'time' }),
                meter: grid.meter,
                shortBars: [...grid.shortBars],
                barOffsetBeats: song.barOffset,
              }));
            }}
          />
        )}
        {singers.tracks.length === 0 ? null : (
          <VocalToEdit
            leadFile={recording?.fileName ?? null}
            singers={singers.tracks}
            value={editedSinger?.id ?? null}
            disabled={busyRef.current || operationRunning}
            onChange={(id) => {
              // A pending note preview belongs to the vocal that was shown.
              window.dispatchEvent(new Event('varelune:cancel-gesture'));
              setEditingSingerId(id);
            }}
          />
        )}
        {editedSinger !== null ? (
          <SingerEditor
            key={editedSinger.id}
            track={editedSinger}
            disabled={singerBusy}
            peaks={singerPeaks.get(editedSinger.id) ?? []}
            callbacks={singerCallbacks(editedSinger)}
            read={() => singers.read(editedSinger.id)}
            dispatch={(action) => singers.dispatch(editedSinger.id, action)}
            service={DesktopService}
            busyRef={busyRef}
            measureLevels={inShell}
            position={engine.position}
            playing={engine.playing}
            currentPosition={engine.currentPosition}
            onSeek={playbackEnabled ? engine.seek : undefined}
            pause={engine.pause}
            onUndo={() => historyStep('undo')}
            onRedo={() => historyStep('redo')}
            setStatus={setStatusText}
          />
        ) : (
      <div className="roll-with-notes" data-notes={notesOpen ? 'open' : 'closed'}>
          <PianoRoll
            key={`${rollGeneration}:${analysis?.analysisId ?? 'empty'}`}
            view={view.analysis}
            render={view.render}
            renderedSettings={render?.settings ?? null}
            audioDuration={recording?.durationSeconds ?? null}
            musicalKey={lead.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null}
            editing={view.editing}
            {...rollSettings(lead.settings)}
            noteLevels={levels}
            noteLevelsError={levelsError}
            noteNumbers={analysis === null ? undefined : noteNumbers(analysis.notes)}
            beatGrid={song.tempo === null ? null : { bpm: song.tempo.bpm, phaseSeconds: song.tempo.phase }}
            barOffsetBeats={song.barOffset}
            onBarOffset={song.setBarOffset}
            positionSeconds={engine.position}
            playing={engine.playing}
            currentPosition={engine.currentPosition}
            loopRange={lead.review.loop}
            savedView={pianoView}
            vocalWaveform={engine.peaks}
            trackOverview={(window) => (
              <TrackOverview
                leadPeaks={engine.peaks}
                backingPeaks={backingPeaks}
                backingDuration={backingBuffer?.duration ?? 0}
                backingOffset={mix.offset}
                vocalName={recording?.fileName ?? null}
                backingName={backing?.fileName ?? null}
                hasBacking={backing !== null}
                mix={mix}
                onMix={(patch) => setMix((value) => ({ ...value, ...patch }))}
                harmonies={harmonies.map((track, index) => ({
                  id: track.id,
                  name: harmonyName(track),
                  peaks: harmonyVoices[index]?.peaks ?? [],
                  levelDb: track.levelDb,
                  mute: track.mute,
                  solo: track.solo,
                }))}
                onHarmony={(id, patch) => updateHarmonies((tracks) => changeHarmony(tracks, id, patch))}
                vocalLevel={mix.vocalLevel}
                backingLevel={mix.backingLevel}
                onVocalLevel={(vocalLevel) => setMix((value) => ({ ...value, vocalLevel }))}
                onBackingLevel={(backingLevel) => setMix((value) => ({ ...value, backingLevel }))}
                volumeEnabled={view.importEnabled && !fileWork}
                onChooseVocal={hasChooser ? () => void chooseVocal() : () => setPathDialog('vocal')}
                onChooseBacking={() => setPathDialog('backing')}
                onOpenTracks={() => setWorkspace('tracks')}
                window={window}
                expanded={false}
              />
            )}
            notePanel={notesOpen ? notePanel : null}
            onSeek={engine.seek}
            onAnalyse={view.analyseEnabled && recording !== null ? () => void analyseLead(recording.assetId, context) : undefined}
            onCancel={cancel}
            onOverride={setOverride}
            onTiming={(noteId, offsetSeconds) => selectionEdit({ kind: 'timing', timing: [{ noteId, offsetSeconds }] })}
            onUndo={() => historyStep('undo')}
            onRedo={() => historyStep('redo')}
            {...roll}
            onSelectionChange={setSelectedIds}
            {...harmonyMarking(lead.settings, harmonies, edit)}
            notesContent={
              <NotesPanel
                notes={shown?.notes ?? null}
                numbers={numbers}
                resetKey={analysis?.analysisId ?? null}
                editing={view.editing}
                selectedIds={selectedIds}
                gains={lead.settings.noteGain}
                levels={levels}
                levelsError={levelsError}
                onSelect={(noteId) => setSelectedIds([noteId])}
                onEdit={selectionEdit}
                onOverride={setOverride}
                onClearOverride={clearOverride}
              />
            }
            lane={(time) => <NoteVolumeLane {...laneProps} start={time.start} span={time.span} />}
          markers={lead.settings.markers ?? []}
          onMarkers={(markers) => edit({ ...lead.settings, markers })}
          songLanes={
            recording === null
              ? undefined
              : (time, toolbarHost) => (
                  <SongLanes
                    toolbarHost={toolbarHost}
                    song={song}
                    start={time.start}
                    span={time.span}
                    duration={recording.durationSeconds}
                    settings={lead.settings}
                    songKey={lead.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null}
                    enabled={view.editing.enabled || lead.analysis.kind !== 'busy'}
                    showChords={backing !== null || (lead.settings.chords?.length ?? 0) > 0}
                    currentPosition={engine.currentPosition}
                    onSeek={engine.seek}
                    onMarkers={(markers) => edit({ ...lead.settings, markers })}
                  />
                )
          }
            onViewChange={(next) => setPianoView((current) => (JSON.stringify(current) === JSON.stringify(next) ? current : next))}
            onLoopRange={(loop) => dispatch({ type: 'review/loop', loop })}
          />
          <NotesSidebar open={notesOpen} onOpen={setNotesOpen} contentRef={setNotePanel} />
        </div>
        )}
      </>
    );
  }

  const updating = lead.render.kind === 'busy' || (recording !== null && !engine.ready && engine.error === null);
  const correctionInputs = { render: view.render, notePreviewError: null, updating, previewPlaying: false };
  const notice = updateNoticeText(update.state);

  return (
    <div
      className="app app-with-session studio-focus"
      data-workflow-stage={view.stage}
      data-workspace={workspace}
    >
      <SessionToolbar
        inShell={inShell}
        working={working}
        fileWork={fileWork}
        hasRecording={recording !== null}
        sessionPath={sessionPath}
        statusText={auditionError ?? statusText}
        progressText={progressText}
        autosaving={autosaving}
        lastSavedAt={lastSavedAt}
        dirty={dirty}
        sessionError={sessionError}
        autosaveError={autosaveError}
        shellStatus={shellStatus}
        workspace={workspace}
        aboutOpen={aboutOpen}
        update={update.state}
        correction={{
          problem: correctionProblem(correctionInputs) !== null,
          updating,
          title: correctionTitle(correctionInputs),
        }}
        onRequest={requestAction}
        onSave={(saveAs) => void save(saveAs)}
        onOpenByPath={() => setPathDialog('session')}
        onExport={() => setExportOpen(true)}
        onWorkspace={setWorkspace}
        onAbout={() => setAboutOpen((value) => !value)}
        onCheckForUpdate={() => update.checkForUpdate(true)}
      />
      <main className="workspace" inert={working || inert || pendingConfirm !== null}>
        <div className="main-column">
          {notice === null ? null : (
            <div className="update-notice" role="status">
              {notice}
              {update.state.kind === 'ready' ? <Button onClick={() => requestAction('update')}>Install and restart</Button> : null}
            </div>
          )}
          {(singers.error ?? singerAudio.error) === null ? null : (
            <Alert tone="danger" title="Vocal tracks">
              {singers.error ?? singerAudio.error}
            </Alert>
          )}
          {auditionError === null ? null : (
            <Alert tone="danger" title="Note preview">
              {audition.error}
            </Alert>
          )}
          {engine.error === null ? null : (
            <Alert tone="danger" title="Playback unavailable">
              {engine.error}
            </Alert>
          )}
          <Reveal open={aboutOpen} gap={8}>
            <PreviewNotice available={lead.capabilities.import} />
          </Reveal>
          {workspace === 'piano' && recording === null ? (
            <button type="button" className="import-banner" onClick={() => setWorkspace('tracks')}>
              <Icon name="import" />
              Import a vocal…
            </button>
          ) : null}
          {page}
        </div>
      </main>
      <TransportBar
        view={{
          enabled: playbackEnabled && engine.originalReady,
          playing: engine.playing,
          source: playbackSource,
          hasCorrected,
          positionSeconds: engine.position,
          durationSeconds: recording === null ? null : songSeconds,
          loop: view.transport.loop,
        }}
        playReady={engine.ready}
        speed={engine.speed}
        onSpeed={engine.setSpeed}
        metronome={mix.metronome ?? false}
        metronomeLevel={mix.metronomeLevel ?? 0.4}
        onMetronome={(on) => setMix((value) => ({ ...value, metronome: on }))}
        onMetronomeLevel={(level) => setMix((value) => ({ ...value, metronomeLevel: level }))}
        onPlayPause={playGate.playPause}
        onStop={engine.stop}
        onRewind={engine.stop}
        currentPosition={engine.currentPosition}
        loopRange={lead.review.loop}
        onLoopRange={(loop: LoopRange) => dispatch({ type: 'review/loop', loop })}
        onSource={(source) => dispatch({ type: 'review/source', source })}
        onLoop={onLoop}
      />
      {pendingConfirm === null ? null : (
        <SavePrompt
          action={pendingConfirm}
          sessionPath={sessionPath}
          sessionError={sessionError}
          working={working}
          onSave={async () => {
            const action = pendingConfirm;
            if (await save(false)) void performAction(action);
          }}
          onDiscard={() => void performAction(pendingConfirm)}
          onCancel={() => setPendingConfirm(null)}
        />
      )}
      {exportOpen ? (
        <ExportDialog
          onClose={() => setExportOpen(false)}
          view={view.exportState}
          render={view.render}
          hasAudio={recording !== null}
          hasBacking={backing !== null}
          loop={lead.review.loop}
          sampleRateHz={recording?.sampleRateHz ?? null}
          vocalChannels={singers.tracks.length > 0 ? 2 : (recording?.channels ?? 1)}
          additionalVocals={singers.tracks.length}
          timing={exportTiming}
          fileName={recording?.fileName ?? null}
          hasDialog={hasChooser}
          onExport={runExport}
        />
      ) : null}
      {pathDialog === null ? null : (
        <OpenByPathDialog
          purpose={pathDialog}
          onClose={() => setPathDialog(null)}
          onChoose={(path) => {
            const purpose = pathDialog;
            setPathDialog(null);
            if (purpose === 'session') void open(path, false);
            else if (purpose === 'singer') void addVocalTrack(path);
            else if (purpose === 'harmony') onImportHarmony(path);
            else if (purpose === 'vocal' || purpose === 'backing') {
              setPreviewPurpose(purpose);
              setPreviewPath(path);
            }
          }}
        />
      )}
      {persistence.pathPrompt === null ? null : (
        <OpenByPathDialog
          purpose={persistence.pathPrompt.kind === 'save' ? 'save-session' : 'session'}
          initialPath={persistence.pathPrompt.kind === 'save' ? persistence.pathPrompt.defaultPath : ''}
          onClose={() => persistence.answerPathPrompt(null)}
          onChoose={(path) => persistence.answerPathPrompt(path)}
        />
      )}
      {previewPath === null ? null : (
        <AudioPreviewDialog
          path={previewPath}
          purpose={previewPurpose}
          onClose={() => setPreviewPath(null)}
          onChooseAnother={() => {
            setPreviewPath(null);
            if (hasChooser) void chooseAudio(previewPurpose);
            else setPathDialog(previewPurpose);
          }}
          onImport={(path) => void importChosen(path)}
        />
      )}
    </div>
  );
}
