// The frame's keyboard shortcuts and the native menu's commands, as decisions apart from the
// handlers that carry them out (the actions themselves are in actions.ts). Linux has no Command
// key, so Mod is Control (Meta also counts).

export type SessionAction = 'new' | 'open' | 'close' | 'update';
export type HistoryStep = 'undo' | 'redo';

export type FrameCommand =
  | { kind: 'request'; action: SessionAction }
  | { kind: 'history'; step: HistoryStep }
  | { kind: 'save'; saveAs: boolean }
  | { kind: 'export' }
  /** Taken from the page so the menu's accelerator does not act, and nothing else happens. */
  | { kind: 'swallow' };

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

type TransportCommand = 'playPause' | 'stop' | 'rewind' | 'loop' | 'original' | 'corrected';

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
