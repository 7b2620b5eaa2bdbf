// The two themes as one table, turned into the stylesheet's custom properties at build time, so
// the light values are written once although two conditions select them: the document element's
// data-theme "light", and a system that prefers light while data-theme is not "dark".

/** Token name to [dark, light]; one value when both themes share it. */
const THEME_TOKENS: Readonly<Record<string, readonly [string] | readonly [string, string]>> = {
  '--bg-0': ['#0e1013', '#e6e8ec'],
  '--bg-1': ['#15181c', '#f7f8fa'],
  '--bg-2': ['#1c2025', '#eef0f3'],
  '--bg-3': ['#242930', '#e3e6eb'],
  '--bg-well': ['#0a0c0e', '#fff'],
  '--line': ['#272c33', '#d8dce3'],
  '--line-strong': ['#363d47', '#c2c8d1'],
  '--text': ['#e7eaee', '#1b1f26'],
  '--text-2': ['#a3abb6', '#4a5361'],
  '--text-3': ['#6c7480', '#6f7886'],
  '--text-disabled': ['#5a626e', '#a0a8b3'],
  '--accent': ['#f0a63c', '#d8891c'],
  '--accent-strong': ['#ffb84d', '#e89a22'],
  '--accent-ink': ['#1b1204'],
  '--corrected': ['#4cc5d2', '#178f9b'],
  '--harmony': ['#b29cff', '#7457d0'],
  '--ok': ['#58c389', '#2a9a5b'],
  '--warn': ['#f0a63c', '#c67d14'],
  '--danger': ['#e2584d', '#c8423a'],
  '--focus': ['#8fb6ff', '#2b6fe0'],
  '--brand-a': ['#ffb84d', '#e89a22'],
  '--brand-b': ['#4cc5d2', '#178f9b'],
  '--radius': ['6px'],
  '--radius-lg': ['10px'],
  '--font': ['-apple-system, BlinkMacSystemFont, "SF Pro Text", "Segoe UI", Inter, system-ui, sans-serif'],
  '--mono': ['"SF Mono", ui-monospace, Menlo, Consolas, "Liberation Mono", monospace'],
  '--topbar-h': ['56px'],
  '--inspector-w': ['332px'],
  '--notice-bg': ['#1b1a14', '#fff7e6'],
  '--notice-line': ['#3a3320', '#efd9a8'],
  '--btn-a': ['#2a2f37', '#fff'],
  '--btn-b': ['#21262c', '#f1f3f6'],
  '--btn-hover-a': ['#323841', '#fff'],
  '--btn-hover-b': ['#272c33', '#e9ecf0'],
  '--btn-active': ['#1e2227', '#e4e7ec'],
  '--btn-highlight': ['#ffffff0a', '#ffffffe6'],
  '--shadow': ['#0000004d', '#14181e1f'],
  '--shadow-strong': ['#00000080', '#14181e33'],
  '--shadow-lg': ['#0009', '#14181e47'],
  '--backdrop': ['#080a0ed9', '#1e222873'],
  '--primary-b': ['#e0952e'],
  '--primary-line': ['#c8841f'],
  '--primary-hover-a': ['#ffc05c'],
  '--primary-hover-b': ['#e99f38'],
  '--pressed-bg': ['#1a2a2d', '#e0f3f5'],
  '--pressed-disabled-bg': ['#16201f', '#eef5f6'],
  '--pressed-disabled-line': ['#2d4a4c', '#b9dbde'],
  '--pressed-disabled-text': ['#4f8a8f', '#7fb0b5'],
  '--range-disabled-fill': ['#4a4536', '#e3d4b6'],
  '--thumb': ['#e6e9ee', '#fff'],
  '--thumb-line': ['#0b0d10', '#8e97a3'],
  '--thumb-disabled': ['#5f6773', '#c3c9d2'],
  '--thumb-shadow': ['#0009', '#14181e40'],
  '--switch-disabled-on': ['#5a4a28', '#e6cf9f'],
  '--warn-bg': ['#1f1a11', '#fff7e6'],
  '--warn-line': ['#5a4a28', '#efd9a8'],
  '--danger-bg': ['#22150f', '#fdecea'],
  '--danger-line': ['#5c2c28', '#f1b8b2'],
  '--hatch': ['#ffffff2e', '#00000040'],
  '--lane-line': ['#14171b', '#e6e9ee'],
  '--lane-black-bg': ['#0d0f12', '#eef0f3'],
  '--plot-black': ['#ffffff06', '#00000009'],
  '--plot-line': ['#171a1f', '#e3e6eb'],
  '--playhead': ['#ffbe55', '#a24a00'],
  '--overlay-a': ['#0a0c0e33', '#f7f8fa4d'],
  '--overlay-b': ['#0a0c0ea6', '#f7f8fad1'],
  '--chain-main': ['#4cc5d2', '#178f9b'],
  '--chain-violet': ['#b29cff', '#7457d0'],
  '--chain-pink': ['#f08bc4', '#c2408a'],
  '--chain-coral': ['#f4896b', '#cc5533'],
  '--chain-blue': ['#6ea8ff', '#2f6cd0'],
  '--chain-green': ['#6fcf8f', '#2a9a5b'],
  '--chain-slate': ['#94a0b0', '#5d6878'],
  '--cat-tone': ['#f0c25a', '#b98a10'],
  '--cat-dynamics': ['#f4896b', '#cc5533'],
  '--cat-space': ['#b29cff', '#7457d0'],
  '--cat-repair': ['#6fcf8f', '#2a9a5b'],
  '--cat-voice': ['#f08bc4', '#c2408a'],
  '--cat-suite': ['#6ea8ff', '#2f6cd0'],
  '--cat-utility': ['#94a0b0', '#5d6878'],
  '--chain-grid': ['#ffffff14', '#0000001a'],
};

function declarations(pick: (values: readonly string[]) => string | undefined): string {
  return Object.entries(THEME_TOKENS)
    .map(([name, values]) => [name, pick(values)] as const)
    .filter((entry): entry is readonly [string, string] => entry[1] !== undefined)
    .map(([name, value]) => `  ${name}: ${value};`)
    .join('\n');
}

/** The theme rules: dark (and the shared values) on :root, the light values under both conditions. */
export function themeCss(): string {
  const light = declarations((values) => values[1]);
  return [
    `:root {\n  color-scheme: dark;\n${declarations((values) => values[0])}\n}`,
    `:root[data-theme="light"] {\n  color-scheme: light;\n${light}\n}`,
    `@media (prefers-color-scheme: light) {\n:root:not([data-theme="dark"]) {\n  color-scheme: light;\n${light}\n}\n}`,
    '',
  ].join('\n');
}
