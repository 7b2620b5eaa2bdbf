// The frame's commands: the guards before New project, Open, close and an update install, undo
// and redo, and the menu and keyboard that reach them.
import { useEffect, useRef } from 'react';
import {
  WAIT_TEXT,
  WAIT_UPDATE_TEXT,
  guardDecision,
  keyAction,
  menuAction,
  type ActionTarget,
  type FrameAction,
  type HistoryStep,
  type SessionAction,
} from '../../domain/frame';
import { DesktopService, listenToEvent } from '../../shell';
import { cancelGestures, guardInputs, operationRunning as operationRunningOf, selectSong } from '../../store';
import { LastSessionStore, pageStorage } from '../../saving/sessionPaths';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';
import type { Sessions } from './sessions';
import type { SongWork } from './songWork';

function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

function dialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

export function useFrameCommands(studio: BeforeFrameCommands) {
  const {
    onNewProject, update, inShell, dispatch, view, guard, editGeneration, singers, workspace, editedSinger,
    setVolumePreview, setExportOpen, setPendingConfirm, engine, setSessionError, persistence, save, open, studioStore,
  } = studio;
  const startNewProject = async () => {
    LastSessionStore.forget(pageStorage());
    if (inShell) {
      for (const track of singers.tracks) await DesktopService.removeVocalTrack(track.id).catch(() => {});
    }
    onNewProject();
  };

  const performAction = async (action: SessionAction) => {
    if (action === 'update' && operationRunningOf(selectSong(studioStore.getState()))) {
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
    // The song is read as it is now: work may have started since the last render.
    const decision = guardDecision(
      action,
      guardInputs(selectSong(studioStore.getState()), persistence.dirty(), update.state.kind === 'installing'),
    );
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
    if (dialogOpen() || guard.busy()) return;
    // The roll's workspace acts on the singer it shows; everywhere else undo belongs to the lead.
    // A singer's step is only its own: the lead's drags, pending edits, preview and notice stay.
    if (workspace === 'piano' && editedSinger !== null) {
      singers.dispatch(editedSinger.id, { type: step });
      return;
    }
    if (!(step === 'undo' ? view.editing.canUndo : view.editing.canRedo)) return;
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
  return { startNewProject, performAction, requestAction, historyStep, target, run, latest };
}

/** What the frameCommands part reads of the parts before it. */
export type BeforeFrameCommands = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork, 'onNewProject' | 'update' | 'inShell' | 'dispatch' | 'view' | 'guard' | 'editGeneration' | 'singers' | 'workspace' | 'editedSinger' | 'setVolumePreview' | 'setExportOpen' | 'setPendingConfirm' | 'engine' | 'setSessionError' | 'persistence' | 'save' | 'open' | 'studioStore'>;
export type FrameCommands = ReturnType<typeof useFrameCommands>;
