// What the session toolbar says, from the frame's state alone.
import type { RenderView } from '../session';
import { frameAction, type FrameActionId } from './actions';

export const NOT_SAVED_YET = 'Not saved yet';

/** The session file's name without its extension, or what stands in for a missing file. */
export function sessionTitle(sessionPath: string | null, hasRecording: boolean): string {
  if (sessionPath === null) return hasRecording ? 'Untitled session' : 'No session';
  const name = sessionPath.split('/').pop() ?? '';
  return name.replace(/\.vlsession$/i, '');
}

const OUTCOME = /^(Saved|Autosaved|Opened) · /;

/** An outcome with a file name becomes its word while clean and nothing once edited. */
export function statusWord(statusText: string, dirty: boolean): string {
  const match = OUTCOME.exec(statusText);
  if (match === null) return statusText;
  return dirty ? '' : match[1]!;
}

export interface StatusInputs {
  statusText: string;
  progressText: string | null;
  autosaving: boolean;
  working: boolean;
  dirty: boolean;
  sessionPath: string | null;
}

export function fullStatus(inputs: StatusInputs): string {
  if (inputs.progressText !== null) return inputs.progressText;
  if (inputs.autosaving) return 'Autosaving…';
  if (inputs.working) return 'Working…';
  const parts = [statusWord(inputs.statusText, inputs.dirty)];
  if (inputs.dirty && inputs.sessionPath !== null) parts.push('Edited');
  return parts.filter((part) => part !== '').join(' · ');
}

// Routine outcomes stay off the screen; progress and unusual results show.
const ROUTINE = new Set(['Saved', 'Autosaved', 'Opened', NOT_SAVED_YET, '']);

export function visibleStatus(inputs: StatusInputs): string {
  if (inputs.progressText !== null) return inputs.progressText;
  if (inputs.autosaving) return 'Autosaving…';
  if (inputs.working) return 'Working…';
  const word = statusWord(inputs.statusText, inputs.dirty);
  return ROUTINE.has(word) ? '' : word;
}

/** The session identity's tooltip, or null when there is nothing to say. */
export function identityTooltip(inputs: StatusInputs): string | null {
  const parts = [inputs.sessionPath ?? '', fullStatus(inputs), inputs.dirty ? 'Unsaved changes' : ''];
  const text = parts.filter((part) => part !== '').join(' · ');
  return text === '' ? null : text;
}

export function autosaveText(sessionPath: string | null, lastSavedTime: string | null): string {
  if (sessionPath === null) return 'Autosave off · choose Save once to turn it on';
  const base = 'Autosave on · every 3 minutes';
  return lastSavedTime === null ? base : `${base} · last saved ${lastSavedTime}`;
}

interface CorrectionInputs {
  render: RenderView;
  notePreviewError: string | null;
  updating: boolean;
  previewPlaying: boolean;
}

export function correctionProblem({ render, notePreviewError }: CorrectionInputs): string | null {
  if (render.kind === 'error') return `${render.title}: ${render.detail}`;
  if (render.kind === 'stale' && render.issue !== null) return render.reason;
  if (notePreviewError !== null) return `Note preview: ${notePreviewError}`;
  return null;
}

export function correctionTitle(inputs: CorrectionInputs): string {
  const problem = correctionProblem(inputs);
  if (problem !== null) return `Correction · ${problem}`;
  if (inputs.updating) return 'Correction · Updating audio…';
  if (inputs.previewPlaying) return 'Correction · Playing edited passage';
  return 'Correction';
}

export function tracksSummary(hasRecording: boolean, singers: number, hasBacking: boolean, harmonies: number): string {
  const parts: string[] = [];
  if (hasRecording) parts.push(`${1 + singers} ${singers > 0 ? 'vocals' : 'vocal'}`);
  if (hasBacking) parts.push('Instrumental');
  if (harmonies > 0) parts.push(`${harmonies} ${harmonies === 1 ? 'harmony' : 'harmonies'}`);
  return parts.join(' · ');
}

type ShellState = 'connecting' | 'preview' | 'connected' | 'error';
export interface ShellStatus {
  state: ShellState;
  text: string;
}

export const CONNECTING: ShellStatus = Object.freeze({ state: 'connecting', text: 'Connecting to the local app…' });
export const BROWSER_PREVIEW: ShellStatus = Object.freeze({
  state: 'preview',
  text: 'Browser preview · desktop service unavailable',
});

/** Serve mode, when the server refused the page's token: a restart gave it a new one. */
export const EARLIER_START: ShellStatus = Object.freeze({
  state: 'error',
  text: 'This address is from an earlier start of Varelune. Open the address it printed last.',
});

/** Serve mode, at an address without the token (typed or bookmarked bare). */
export const NO_TOKEN: ShellStatus = Object.freeze({
  state: 'error',
  text: 'This address lacks the token of this run of Varelune. Open the address it printed last.',
});

export function connectedStatus(version: string): ShellStatus {
  return { state: 'connected', text: `Desktop shell connected · v${version}` };
}

export function shellTooltip(status: ShellStatus): string {
  return `${status.text} · Audio stays local`;
}

// Shortcut glyphs in the Linux form: the menus and tooltips name Ctrl, not the Command key.
export const SHORTCUT_TEXT = Object.freeze({
  new: 'Ctrl+N',
  open: 'Ctrl+O',
  save: 'Ctrl+S',
  saveAs: 'Shift+Ctrl+S',
  export: 'Ctrl+E',
});

interface FileMenuItem {
  id: 'new' | 'open' | 'open-path' | 'save' | 'save-as' | 'export';
  label: string;
  /** One of the kit's icon names. */
  icon: 'file' | 'folder' | 'save' | 'export' | null;
  shortcut: string | null;
  shown: boolean;
  disabled: boolean;
  /** A rule above this item. */
  separated: boolean;
}

interface FileMenuInputs {
  inShell: boolean;
  hasRecording: boolean;
  working: boolean;
  fileWork: boolean;
}

export function fileMenuItems({ inShell, hasRecording, working, fileWork }: FileMenuInputs): FileMenuItem[] {
  const state = { inShell, hasRecording, held: working || fileWork };
  const off = (id: FrameActionId) => !frameAction(id).enabled(state);
  return [
    { id: 'new', label: 'New project', icon: 'file', shortcut: SHORTCUT_TEXT.new, shown: true, disabled: off('new'), separated: false },
    { id: 'open', label: 'Open session…', icon: 'folder', shortcut: SHORTCUT_TEXT.open, shown: true, disabled: off('open'), separated: false },
    // Opening by a typed path is the same command as Open, without the chooser.
    { id: 'open-path', label: 'Open by path…', icon: null, shortcut: null, shown: !hasRecording, disabled: off('open'), separated: false },
    { id: 'save', label: 'Save', icon: 'save', shortcut: SHORTCUT_TEXT.save, shown: true, disabled: off('save'), separated: true },
    { id: 'save-as', label: 'Save as…', icon: null, shortcut: SHORTCUT_TEXT.saveAs, shown: true, disabled: off('save-as'), separated: false },
    { id: 'export', label: 'Export…', icon: 'export', shortcut: SHORTCUT_TEXT.export, shown: true, disabled: off('export'), separated: true },
  ];
}
