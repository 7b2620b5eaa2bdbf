// The frame's commands: the guards before New project, Open, close and an update install, undo
// and redo, and the actions the menu and the keyboard reach.
import {
  WAIT_TEXT,
  WAIT_UPDATE_TEXT,
  guardDecision,
  type ActionTarget,
  type FrameAction,
  type HistoryStep,
  type SessionAction,
} from '../../domain/frame';
import { LEAD_VOCAL, sessionView } from '../../domain/session';
import { leadVocal, singerVocals } from '../../domain/song/state';
import { LastSessionStore, pageStorage } from '../../saving/sessionPaths';
import { DesktopService } from '../../shell';
import { cancelGestures, guardInputs, operationRunning, selectSong } from '../../store';
import type { StudioServices } from './services';
import { studioSetters } from './studioSetters';

export function isTextTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function dialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

export function createFrameCommands(
  services: StudioServices,
  files: { save(saveAs: boolean): Promise<boolean>; open(path: string | null, reopening: boolean): Promise<void> },
) {
  const { store, guard, persistence, live, editGeneration } = services;
  const dispatch = services.lead.dispatch;
  const { save, open } = files;
  const { setView, setSessionError, setVolumePreview } = studioSetters(store);
  const song = () => store.getState().song;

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
    services.engine.commands.pause();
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
      services.singers.dispatch(edited.id, { type: step });
      return;
    }
    const { editing } = sessionView(leadVocal(song()));
    if (!(step === 'undo' ? editing.canUndo : editing.canRedo)) return;
    cancelGestures(LEAD_VOCAL);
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

  return { performAction, requestAction, historyStep, run };
}
