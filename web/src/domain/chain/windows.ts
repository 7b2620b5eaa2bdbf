// The plug-in windows open now, as "{chain key}:{slot id}": kept by the page for its life, so
// leaving the Chain workspace and coming back still shows a window as open.

export type PluginWindowsAction = { type: 'pluginWindows/changed'; editing: ReadonlySet<string> };

export const NO_WINDOWS: ReadonlySet<string> = new Set();

export function pluginWindowsReducer(state: ReadonlySet<string>, action: PluginWindowsAction): ReadonlySet<string> {
  return action.type === 'pluginWindows/changed' ? action.editing : state;
}
