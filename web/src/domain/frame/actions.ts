// The page's commands as one object each: the native menu's id and the shortcut that reach it,
// when it may act, and what it asks of the page. The menu, the keyboard and the toolbar all go
// through these, so a command is written once.
import type { FrameCommand, HistoryStep, SessionAction, ShortcutContext, ShortcutKey } from './shortcuts';

/** What an action's enabled test reads of the page. */
export interface ActionState {
  inShell: boolean;
  hasRecording: boolean;
  /** A save, an open or a file chooser holds the page. */
  held: boolean;
}

/** What an action asks of the page. */
export interface ActionTarget {
  request(action: SessionAction): void;
  history(step: HistoryStep): void;
  save(saveAs: boolean): void;
  openExport(): void;
}

export type FrameActionId = 'new' | 'open' | 'undo' | 'redo' | 'save' | 'save-as' | 'export';

export interface FrameAction {
  id: FrameActionId;
  /** The native menu's item id, when the menu has one. */
  menuId: string | null;
  /** Whether a key-down (Mod held, not prevented) is this action's shortcut. */
  keyTest(event: ShortcutKey, context: ShortcutContext): boolean;
  enabled(state: ActionState): boolean;
  perform(target: ActionTarget): void;
  /** The same request as a plain record, for the callers that pass commands along. */
  command: FrameCommand;
}

const mod = (event: ShortcutKey) => event.metaKey || event.ctrlKey;
const key = (event: ShortcutKey) => event.key.toLowerCase();
const always = () => true;
// New project and Open ask the guards, which answer with a message while work runs.
const request = (id: 'new' | 'open', menuId: string, test: (event: ShortcutKey) => boolean): FrameAction => ({
  id,
  menuId,
  keyTest: (event) => mod(event) && test(event),
  enabled: id === 'open' ? (state) => state.inShell && !state.held : (state) => !state.held,
  perform: (target) => target.request(id),
  command: { kind: 'request', action: id },
});
const history = (step: HistoryStep, menuId: string, shift: boolean): FrameAction => ({
  id: step,
  menuId,
  // Alt+Z and a key typed into a field are left to the browser.
  keyTest: (event, context) => mod(event) && key(event) === 'z' && event.shiftKey === shift && !event.altKey && !context.textTarget,
  // The history itself says whether there is a step; the handler reads it where it applies.
  enabled: always,
  perform: (target) => target.history(step),
  command: { kind: 'history', step },
});
const save = (saveAs: boolean): FrameAction => ({
  id: saveAs ? 'save-as' : 'save',
  menuId: saveAs ? 'session-save-as' : 'session-save',
  keyTest: (event) => mod(event) && key(event) === 's' && event.shiftKey === saveAs,
  enabled: (state) => state.hasRecording && !state.held,
  perform: (target) => target.save(saveAs),
  command: { kind: 'save', saveAs },
});

export const FRAME_ACTIONS: readonly FrameAction[] = Object.freeze([
  request('new', 'session-new', (event) => key(event) === 'n' && !event.shiftKey),
  request('open', 'session-open', (event) => key(event) === 'o'),
  history('undo', 'session-undo', false),
  history('redo', 'session-redo', true),
  save(false),
  save(true),
  {
    id: 'export',
    menuId: null,
    keyTest: (event: ShortcutKey) => mod(event) && key(event) === 'e' && !event.shiftKey,
    enabled: always,
    perform: (target: ActionTarget) => target.openExport(),
    command: { kind: 'export' },
  },
]);

export function frameAction(id: FrameActionId): FrameAction {
  return FRAME_ACTIONS.find((action) => action.id === id)!;
}

/** The action behind a "session-menu" payload; anything else names none. */
export function menuAction(id: unknown): FrameAction | null {
  if (typeof id !== 'string') return null;
  return FRAME_ACTIONS.find((action) => action.menuId === id) ?? null;
}

/**
 * The action a key-down asks for, 'swallow' for a shortcut pressed over a dialog (taken from the
 * page so the menu's accelerator does not act behind it), or null to leave the key alone. Undo
 * and redo are never swallowed: a dialog's fields keep their own history.
 */
export function keyAction(event: ShortcutKey, context: ShortcutContext): FrameAction | 'swallow' | null {
  if (event.defaultPrevented) return null;
  const action = FRAME_ACTIONS.find((candidate) => candidate.keyTest(event, context)) ?? null;
  if (action === null || action.command.kind === 'history') return action;
  return context.dialogOpen ? 'swallow' : action;
}
