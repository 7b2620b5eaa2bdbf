// Whether a session action may discard the page's work now, ask first, or must wait.
import type { SessionAction } from './shortcuts';

type GuardDecision = 'wait' | 'confirm' | 'proceed';

export const WAIT_TEXT = 'Please wait for the current operation to finish.';
export const WAIT_UPDATE_TEXT = 'Please wait for the current operation to finish before installing the update.';

export interface GuardInputs {
  busy: boolean;
  installingUpdate: boolean;
  updateInstalling: boolean;
  working: boolean;
  fileWork: boolean;
  operationRunning: boolean;
  dirty: boolean;
}

function actionBusy(action: SessionAction, inputs: GuardInputs): boolean {
  if (inputs.busy || inputs.installingUpdate || inputs.updateInstalling) return true;
  return action === 'update' && (inputs.working || inputs.fileWork || inputs.operationRunning);
}

export function guardDecision(action: SessionAction, inputs: GuardInputs): GuardDecision {
  if (actionBusy(action, inputs)) return 'wait';
  return inputs.dirty ? 'confirm' : 'proceed';
}

const SAVE_AND: Readonly<Record<SessionAction, string>> = Object.freeze({
  close: 'Save and close',
  new: 'Save and start new',
  update: 'Save and install and restart',
  open: 'Save and open',
});

export function confirmSaveLabel(action: SessionAction): string {
  return SAVE_AND[action];
}

/** The save prompt's paragraph; a new project names the file it leaves as it was. */
export function confirmText(action: SessionAction, sessionPath: string | null): string {
  const base = 'Your latest changes have not been saved.';
  if (action !== 'new' || sessionPath === null) return base;
  const name = sessionPath.split('/').pop() ?? sessionPath;
  return `${base} Starting a new project leaves ${name} as it was last saved.`;
}
