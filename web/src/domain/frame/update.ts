// The update service's state as the frame shows it: the Settings menu item, its error line and
// the notice above the workspace.

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'current' }
  | { kind: 'downloading'; version: string; percent: number | null }
  | { kind: 'ready'; version: string; installError: string | null }
  | { kind: 'installing'; version: string }
  | { kind: 'installed'; version: string }
  | { kind: 'error'; message: string };

export const IDLE_UPDATE: UpdateState = Object.freeze({ kind: 'idle' });

export function updateItemText(state: UpdateState): string {
  switch (state.kind) {
    case 'checking':
      return 'Checking for updates…';
    case 'downloading':
      return state.percent === null
        ? `Downloading v${state.version}…`
        : `Downloading v${state.version} · ${Math.round(state.percent)}%`;
    case 'current':
      return 'Up to date · Check again';
    default:
      return 'Check for updates';
  }
}

export function updateItemDisabled(state: UpdateState): boolean {
  return ['checking', 'downloading', 'installing', 'ready', 'installed'].includes(state.kind);
}

export function updateErrorText(state: UpdateState): string | null {
  return state.kind === 'error' ? `Could not check for updates: ${state.message}` : null;
}

export function installItemText(state: UpdateState): string | null {
  return state.kind === 'ready' ? `Install v${state.version} and restart` : null;
}

export function updateNoticeText(state: UpdateState): string | null {
  if (state.kind === 'ready') {
    const base = `Varelune v${state.version} is downloaded and ready to install.`;
    return state.installError === null ? base : `${base} Installation failed: ${state.installError}`;
  }
  if (state.kind === 'installed') return `Varelune v${state.version} is installed. Quit and reopen the app to use it.`;
  return null;
}
