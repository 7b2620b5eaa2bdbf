// The frame's keyboard shortcuts and the native menu's item ids, as decisions apart from the
// handlers that carry them out. Linux has no Command key, so Mod is Control (Meta also counts).

export type SessionAction = 'new' | 'open' | 'close' | 'update';
export type HistoryStep = 'undo' | 'redo';

export type FrameCommand =
  | { kind: 'request'; action: SessionAction }
  | { kind: 'history'; step: HistoryStep }
  | { kind: 'save'; saveAs: boolean }
  | { kind: 'export' }
  /** Taken from the page so the menu's accelerator does not act, and nothing else happens. */
  | { kind: 'swallow' };

const MENU_COMMANDS: Readonly<Record<string, FrameCommand>> = Object.freeze({
  'session-new': { kind: 'request', action: 'new' },
  'session-open': { kind: 'request', action: 'open' },
  'session-undo': { kind: 'history', step: 'undo' },
  'session-redo': { kind: 'history', step: 'redo' },
  'session-save': { kind: 'save', saveAs: false },
  'session-save-as': { kind: 'save', saveAs: true },
});

/** What a "session-menu" payload asks for; anything else asks for nothing. */
export function menuCommand(id: unknown): FrameCommand | null {
  return typeof id === 'string' && Object.hasOwn(MENU_COMMANDS, id) ? MENU_COMMANDS[id]! : null;
}

export interface ShortcutKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
}

export interface ShortcutContext {
  /** The key was typed into an input, a text area or an editable element. */
  textTarget: boolean;
  dialogOpen: boolean;
}

/**
 * The frame's answer to one key-down: a command (its default then prevented), or null to leave
 * the key alone. With a dialog open, Mod+S, O, N and E are swallowed rather than left alone: in
 * the window a key the page does not take falls through to the menu's accelerators, which would
 * save or open behind the dialog.
 */
export function shortcutCommand(event: ShortcutKey, context: ShortcutContext): FrameCommand | null {
  if (event.defaultPrevented) return null;
  if (!(event.metaKey || event.ctrlKey)) return null;
  const key = event.key.toLowerCase();
  if (key === 'z') {
    if (event.altKey || context.textTarget) return null;
    return { kind: 'history', step: event.shiftKey ? 'redo' : 'undo' };
  }
  let command: FrameCommand | null = null;
  if (key === 's') command = { kind: 'save', saveAs: event.shiftKey };
  else if (key === 'o') command = { kind: 'request', action: 'open' };
  else if (key === 'n' && !event.shiftKey) command = { kind: 'request', action: 'new' };
  else if (key === 'e' && !event.shiftKey) command = { kind: 'export' };
  if (command === null) return null;
  return context.dialogOpen ? { kind: 'swallow' } : command;
}

export type TransportCommand = 'playPause' | 'stop' | 'rewind' | 'loop' | 'original' | 'corrected';

/** The transport bar's single keys; modifiers, prevented keys and blocked targets never reach here. */
export function transportKey(key: string, hasCorrected: boolean): TransportCommand | null {
  switch (key) {
    case ' ':
      return 'playPause';
    case 'Enter':
      return 'stop';
    case 'Home':
      return 'rewind';
    case 'l':
    case 'L':
      return 'loop';
    case 'a':
    case 'A':
      return 'original';
    case 'b':
    case 'B':
      return hasCorrected ? 'corrected' : null;
    default:
      return null;
  }
}
