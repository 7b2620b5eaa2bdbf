// The studio's state as read from the store: the lead, the singers, the mix, the roll's view, the
// dialogs and what is derived from them, with the setters that change each part.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ExportTiming } from '../../correction/export';
import type { NoteGain } from '../../domain/audio';
import { BROWSER_PREVIEW, CONNECTING, connectedStatus, type ShellStatus } from '../../domain/frame';
import { retainedAudio, retainedRender, sessionView } from '../../domain/session';
import { useSingerBuffers } from '../../tracks/singerBuffers';
import type { BackingTrack } from '../../intake/importWorkflows';
import { isDesktopShell, shellBridge } from '../../shell';
import {
  createWorkGuard,
  fileWork as fileWorkOf,
  leadStoreOf,
  loadAppStatus,
  mixSetter,
  octaveFoldEffect,
  pianoSetter,
  selectBacking,
  selectLead,
  selectVocals,
  selectMix,
  selectPiano,
  selectRollGeneration,
  selectStudioView,
  selectVolumePreview,
  useViewSetters,
  selectConnection,
  selectWork,
  useDispatch,
  useSelector,
  useStore,
} from '../../store';
import { songLength, useVocalTracks } from '../../tracks/vocalTracks';
import { useRvcModel } from '../../voice/useRvcModel';

export function useFrameState() {
  const [inShell] = useState(isDesktopShell);
  // Serve mode has no native chooser; its typed-path field is the way in there.
  const [hasChooser] = useState(() => shellBridge()?.dialogs !== undefined);
  // The one connected RVC voice of the frame, for the tracks page and the harmonies.
  const rvcSetup = useRvcModel();
  const connection = useSelector(selectConnection);
  const storeDispatch = useDispatch();
  const studioStore = useStore();
  // The lead as the workflows see it: its part of the store, read as it is after each step.
  const [leadStore] = useState(() => leadStoreOf(studioStore));
  const lead = useSelector(selectLead);
  const vocals = useSelector(selectVocals);
  const dispatch = leadStore.dispatch;
  const view = sessionView(lead);

  const [guard] = useState(() => createWorkGuard(studioStore));
  const work = useSelector(selectWork);
  const editGeneration = useRef(0);
  const singers = useVocalTracks(guard, studioStore);
  useEffect(() => octaveFoldEffect(studioStore), [studioStore]);
  const studioView = useSelector(selectStudioView);
  const setView = useViewSetters(studioStore);
  // The singer the piano roll edits instead of the lead; a removed singer gives the lead back.
  const {
    editingSingerId, workspace, aboutOpen, exportOpen, pathDialog, previewPath, previewPurpose, pendingConfirm, inert, leadFolder,
    cancelFailure,
  } = studioView;
  const {
    editingSingerId: setEditingSingerId, workspace: setWorkspace, aboutOpen: setAboutOpen, exportOpen: setExportOpen,
    pathDialog: setPathDialog, previewPath: setPreviewPath, previewPurpose: setPreviewPurpose, pendingConfirm: setPendingConfirm,
    inert: setInert, leadFolder: setLeadFolder, chainRequest: setChainRequest, cancelFailure: setCancelFailure,
  } = setView;
  const editedSinger = singers.tracks.find((track) => track.id === editingSingerId) ?? null;
  const [exportTiming, setExportTiming] = useState<ExportTiming | null>(null);
  const mix = useSelector(selectMix);
  const [setMix] = useState(() => mixSetter(studioStore));
  const rollGeneration = useSelector(selectRollGeneration);
  const pianoView = useSelector(selectPiano);
  const [setPianoView] = useState(() => pianoSetter(studioStore));
  const volumePreview = useSelector(selectVolumePreview);
  const setVolumePreview = useCallback((gains: readonly NoteGain[] | null) => storeDispatch({ type: 'volume/preview', gains }), [storeDispatch]);
  // The backing lives in the live mix, which the session saves; the store keeps its decoding id.
  const backing: BackingTrack | null = useSelector(selectBacking);
  const setBacking = useCallback((next: BackingTrack | null) => {
    const value = studioStore.getState().song.mix;
    studioStore.dispatch({
      type: 'mix/set',
      mix: {
        ...value,
        backing:
          next === null
            ? null
            : { fileName: next.fileName, bytes: next.bytes, ...(next.stagedId === undefined ? {} : { stagedId: next.stagedId }) },
      },
      ...(next === null ? {} : { backingId: next.id }),
    });
  }, [studioStore]);

  // Connection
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

  // Derived values
  const recording = retainedAudio(lead);
  const render = retainedRender(lead);
  const analysis = lead.analysis.kind === 'ready' ? (lead.analysis.folded ?? lead.analysis.analysis) : null;
  const songSeconds = songLength(recording?.durationSeconds ?? 0, singers.tracks);
  const hasCorrected = render !== null;
  const playbackSource = hasCorrected ? lead.review.source : 'original';
  const dialogsShown = pathDialog !== null || previewPath !== null;
  const fileWork = fileWorkOf({ work });
  const playbackEnabled = view.transport.enabled && !fileWork && !dialogsShown;
  // Read here, ahead of the harmony voices, which wait for it (see useHarmonyVoices).
  const singerAudio = useSingerBuffers(singers.tracks, recording?.sampleRateHz ?? null, songSeconds, playbackSource);
  useEffect(
    () => storeDispatch({ type: 'live/reported', live: { singerAudio: singerAudio.buffers, singerAudioLoading: singerAudio.loading } }),
    [singerAudio.buffers, singerAudio.loading, storeDispatch],
  );
  return {
    leadFolder, setLeadFolder, inShell, hasChooser, rvcSetup, connection, storeDispatch, studioStore, leadStore, lead, vocals, dispatch, view, guard, work,
    editGeneration, singers, studioView, setView, editingSingerId, workspace, aboutOpen, exportOpen, pathDialog,
    previewPath, previewPurpose, pendingConfirm, inert, editedSinger, cancelFailure, setCancelFailure,
    exportTiming, setExportTiming, mix, setMix, setChainRequest, rollGeneration, pianoView, setPianoView, volumePreview, setVolumePreview, backing,
    setBacking, shellStatus, recording, render, analysis, songSeconds, hasCorrected, playbackSource, dialogsShown,
    fileWork, playbackEnabled, setEditingSingerId, setWorkspace, setAboutOpen, setExportOpen, setPathDialog,
    setPreviewPath, setPreviewPurpose, setPendingConfirm, setInert, singerAudio,
  };
}

export type FrameState = ReturnType<typeof useFrameState>;
