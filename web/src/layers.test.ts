// The page's one-way layering: domain/, workers/ and the audio thread's mix in playback/mix are
// plain TypeScript that runs anywhere (in a worker, in Node), so they import neither React nor the
// components in ui/. domain/mix, which the
// audio thread's bundle carries, imports nothing at all beyond itself.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = __dirname;
const PURE_FOLDERS = ['domain', 'workers', 'playback/mix'];
const SOURCE_FILE = /\.(?:ts|tsx|js|jsx|mts|mjs)$/;

// Static imports and re-exports (`import x from 'm'`, `import 'm'`, `export * from 'm'`) and
// dynamic ones (`import('m')`); comments are taken out first so a mention in prose does not count.
const IMPORT = /(?:\bimport\s*(?:[\w*{}\s,$]+?\s*from\s*)?|\bexport\s*[\w*{}\s,$]+?\s*from\s*|\bimport\s*\(\s*)(['"])([^'"]+)\1/g;

function sourceFiles(folder: string): string[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return SOURCE_FILE.test(entry.name) ? [path] : [];
  });
}

function importsOf(text: string): string[] {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');
  return Array.from(code.matchAll(IMPORT), (match) => match[2]!);
}

/** Why an import breaks the rule, or null when it keeps it. */
function forbiddenImport(file: string, specifier: string): string | null {
  if (/^react(?:-dom)?(?:\/|$)/.test(specifier)) return 'React';
  const from = relative(SRC, file).split(sep);
  const target = specifier.startsWith('.') ? relative(SRC, resolve(dirname(file), specifier)).split(sep) : null;
  if (from[0] === 'domain' && from[1] === 'mix' && !(target !== null && target[0] === 'domain' && target[1] === 'mix')) {
    return 'anything outside domain/mix';
  }
  if (target === null) return null;
  return target[0] === 'ui' ? 'the ui/ components' : null;
}

function layerViolations(root: string): string[] {
  return PURE_FOLDERS.flatMap((folder) =>
    sourceFiles(join(root, folder)).flatMap((file) =>
      importsOf(readFileSync(file, 'utf8')).flatMap((specifier) => {
        const reason = forbiddenImport(file, specifier);
        return reason === null ? [] : [`${relative(root, file)} imports '${specifier}' (${reason})`];
      }),
    ),
  );
}

// Feature folders depend on each other one way only; the pieces two features share live in ui/
// or song/, and live playback in playback/, which import no feature. A new edge between features joins this table only if its
// reverse is absent: the table stays free of cycles.
const FEATURES = ['chain', 'correction', 'harmony', 'intake', 'tracks', 'voice'];
const SHARED = ['ui', 'song', 'playback'];
const ALLOWED_FEATURE_EDGES: readonly (readonly [string, string])[] = [
  ['harmony', 'correction'],
  ['harmony', 'intake'],
  // The harmony panel is a track row: it is built from the tracks' own controls and monitor.
  ['harmony', 'tracks'],
  ['harmony', 'voice'],
  ['intake', 'tracks'],
  ['tracks', 'correction'],
  ['voice', 'intake'],
];

/** Why an import crosses between features or from a shared folder into one, or null. */
function featureEdge(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const from = relative(SRC, file).split(sep)[0]!;
  const to = relative(SRC, resolve(dirname(file), specifier)).split(sep)[0]!;
  if (from === to || !FEATURES.includes(to)) return null;
  if (SHARED.includes(from)) return `shared ${from}/ imports the ${to} feature`;
  if (!FEATURES.includes(from)) return null;
  return ALLOWED_FEATURE_EDGES.some(([a, b]) => a === from && b === to) ? null : `${from} -> ${to} is not an allowed feature edge`;
}

function featureViolations(root: string): string[] {
  return [...FEATURES, ...SHARED].flatMap((folder) =>
    sourceFiles(join(root, folder)).flatMap((file) =>
      importsOf(readFileSync(file, 'utf8')).flatMap((specifier) => {
        const reason = featureEdge(file, specifier);
        return reason === null ? [] : [`${relative(root, file)} imports '${specifier}' (${reason})`];
      }),
    ),
  );
}

/** Whether the edges, read as a graph, have a cycle (a two-way pair included). */
function hasCycle(edges: readonly (readonly [string, string])[]): boolean {
  const state = new Map<string, 'open' | 'done'>();
  const visit = (node: string): boolean => {
    if (state.get(node) === 'open') return true;
    if (state.get(node) === 'done') return false;
    state.set(node, 'open');
    const cyclic = edges.some(([a, b]) => a === node && visit(b));
    state.set(node, 'done');
    return cyclic;
  };
  return edges.some(([a]) => visit(a));
}

describe('feature edges', () => {
  it('keeps features one way to each other and shared folders out of every feature', () => {
    expect(featureViolations(SRC)).toEqual([]);
  });

  it('allows no cycle between features', () => {
    expect(hasCycle(ALLOWED_FEATURE_EDGES)).toBe(false);
    expect(hasCycle([...ALLOWED_FEATURE_EDGES, ['correction', 'harmony']])).toBe(true);
  });

  const rules: [string, string, string | null][] = [
    ['tracks/SingerEditor.tsx', '../correction/roll/PianoRoll', null],
    ['correction/export/exportJob.ts', '../../tracks/leadOff', 'correction -> tracks is not an allowed feature edge'],
    ['correction/roll/PianoRoll.tsx', '../../intake/SongStrip', 'correction -> intake is not an allowed feature edge'],
    ['correction/roll/PianoRoll.tsx', '../../song/MarkerLines', null],
    ['song/MarkerLines.tsx', '../intake/MarkerBar', 'shared song/ imports the intake feature'],
    ['ui/NumberField.tsx', '../correction/RhythmPanels', 'shared ui/ imports the correction feature'],
    ['playback/engine/sources.ts', '../../tracks/singerBuffers', 'shared playback/ imports the tracks feature'],
    ['app/StudioApp.tsx', '../intake/SongStrip', null],
    ['intake/MarkerBar.tsx', './ChordsLane', null],
  ];
  it.each(rules)('%s importing %s', (file, specifier, reason) => {
    expect(featureEdge(join(SRC, file), specifier)).toBe(reason);
  });
});

describe('layers', () => {
  it('keeps React and ui/ out of domain/, workers/ and playback/mix, and domain/mix to itself', () => {
    expect(layerViolations(SRC)).toEqual([]);
  });

  const cases: [string, string, string[]][] = [
    ['named', "import { useState } from 'react';", ['react']],
    ['type only, multi-line', "import type {\n  ReactNode,\n} from 'react';", ['react']],
    ['side effect', "import 'react-dom/client';", ['react-dom/client']],
    ['re-export', "export { Button } from '../ui/Button';", ['../ui/Button']],
    ['dynamic', "const ui = await import('../../ui');", ['../../ui']],
    ['in a comment', "// import { x } from 'react';\n/* import 'react'; */", []],
  ];
  it.each(cases)('finds a %s import', (_name, text, specifiers) => {
    expect(importsOf(text)).toEqual(specifiers);
  });

  const rules: [string, string, string | null][] = [
    ['domain/a.ts', 'react', 'React'],
    ['domain/a.ts', 'react/jsx-runtime', 'React'],
    ['domain/a.ts', 'react-dom', 'React'],
    ['domain/a.ts', 'reactive-things', null],
    ['domain/x/a.ts', '../../ui', 'the ui/ components'],
    ['workers/a.ts', '../ui/keyboard', 'the ui/ components'],
    ['domain/a.ts', './ui', null],
    ['domain/a.ts', '../shell', null],
    ['domain/mix/messages.ts', './stages', null],
    ['domain/mix/messages.ts', '../audio', 'anything outside domain/mix'],
    ['domain/mix/stages.ts', 'some-package', 'anything outside domain/mix'],
  ];
  it.each(rules)('%s importing %s', (file, specifier, reason) => {
    expect(forbiddenImport(join(SRC, file), specifier)).toBe(reason);
  });
});
