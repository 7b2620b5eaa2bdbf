// The page's folders form one-way layers, as the back end's do. Every folder of web/src has a rank
// in the table below; a file may import its own folder and folders of a lower rank, and a folder
// of its own rank only along a listed sideways edge. The folder graph the imports draw has no
// cycle. Beside the ranks: domain/, workers/ and the audio thread's mix in playback/mix are plain
// TypeScript that runs anywhere (in a worker, in Node), so they import neither React nor the
// components in ui/, and domain/mix, which the audio thread's bundle carries, imports nothing at
// all beyond itself.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = __dirname;
const PURE_FOLDERS = ['domain', 'workers', 'playback/mix'];
const SOURCE_FILE = /\.(?:ts|tsx|js|jsx|mts|mjs)$/;
const TEST_FILE = /\.test\.(?:ts|tsx)$/;

// Folders from the bottom up.
const RANK: Readonly<Record<string, number>> = {
  // The page's records and rules, plain TypeScript, and the shell's edge to the back end and the
  // platform (commands, replies, dialogs, one-shot workers) built on them.
  domain: 0,
  shell: 1,
  // The song's one store, and the page's threads beside it: workers know the domain and the
  // shell's replies, never the store or the page.
  store: 2,
  workers: 2,
  // The shared pieces every feature builds on: components, the song's timeline and markers, the
  // look.
  ui: 3,
  song: 3,
  styles: 3,
  // Live playback: the engine, the mix processor host, plug-in streaming and the audio thread.
  playback: 4,
  // The features.
  chain: 5,
  correction: 5,
  harmony: 5,
  intake: 5,
  saving: 5,
  tracks: 5,
  voice: 5,
  // The pages: the studio, the phone page and the kit's specimen sheet.
  app: 6,
  phone: 6,
  kit: 6,
  // The tests' fixtures, which build songs from any layer; only tests import them.
  testing: 7,
};

// Files at the top of web/src (main.tsx) start the page: they may import any folder, and no
// folder imports them.
const ENTRY = '(entry)';

// Edges between folders of one rank. A feature uses another one way only; an edge joins this
// table only if its reverse is absent, so the table stays free of cycles.
const SIDEWAYS: readonly (readonly [string, string])[] = [
  ['harmony', 'correction'],
  ['harmony', 'intake'],
  // The harmony panel is a track row: it is built from the tracks' own controls and monitor.
  ['harmony', 'tracks'],
  ['harmony', 'voice'],
  ['intake', 'tracks'],
  ['tracks', 'correction'],
  ['voice', 'intake'],
];

const isFolder = (path: string) => existsSync(path) && statSync(path).isDirectory();

function sourceFiles(folder: string): string[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return SOURCE_FILE.test(entry.name) ? [path] : [];
  });
}

// Static imports and re-exports (`import x from 'm'`, `import 'm'`, `export * from 'm'`), dynamic
// ones (`import('m')`) and workers' and worklets' modules (`new URL('m', import.meta.url)`).
const IMPORT = /(?:\bimport\s*(?:[\w*{}\s,$]+?\s*from\s*)?|\bexport\s*[\w*{}\s,$]+?\s*from\s*|\bimport\s*\(\s*)(['"])([^'"]+)\1/g;
const MODULE_URL = /\bnew\s+URL\s*\(\s*(['"])([^'"]+)\1\s*,\s*import\.meta\.url\s*\)/g;

interface Import {
  specifier: string;
  line: number;
}

/** Imports with their lines; comments are taken out first so a mention in prose does not count. */
function importsWithLines(text: string): Import[] {
  const blank = (comment: string) => comment.replace(/[^\n]/g, '');
  const code = text.replace(/\/\*[\s\S]*?\*\//g, blank).replace(/(^|[^:\\])\/\/.*$/gm, '$1');
  const lineAt = (index: number) => code.slice(0, index).split('\n').length;
  return [...code.matchAll(IMPORT), ...code.matchAll(MODULE_URL)]
    .sort((a, b) => a.index - b.index)
    .map((match) => ({ specifier: match[2]!, line: lineAt(match.index) }));
}

function importsOf(text: string): string[] {
  return importsWithLines(text).map(({ specifier }) => specifier);
}

/** Why an import breaks the plain folders' rule, or null when it keeps it. */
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

/** The folder of web/src a path lies in: its top folder, ENTRY for a file at the top, null outside. */
function placeOf(root: string, path: string): string | null {
  const parts = relative(root, path).split(sep);
  if (parts[0] === '..' || parts[0] === '') return null;
  return parts.length === 1 ? ENTRY : parts[0]!;
}

/** The folder a relative import reaches ('..' beside web/src), or null for a package. */
function targetOf(root: string, file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null;
  const path = resolve(dirname(file), specifier.replace(/\?.*$/, ''));
  const place = placeOf(root, path);
  if (place === null) return '..';
  // `../store` names the folder (its index), `../main` the entry's file.
  const top = relative(root, path);
  return place === ENTRY && (top in RANK || isFolder(join(root, top))) ? top : place;
}

/**
 * Why importing `specifier` from `file` goes against the ranks, or null when it keeps them. A test
 * stands above the module it tests: it may import any folder of the table (the studio it mounts,
 * a worker's writer for its fixture, testing/) and files beside web/src (the scripts it checks).
 */
function rankRefusal(root: string, file: string, specifier: string): string | null {
  const from = placeOf(root, file);
  const to = targetOf(root, file, specifier);
  if (from === null || to === null || from === to) return null;
  if (from !== ENTRY && !(from in RANK)) return `folder ${from}/ is not in the layer table`;
  const test = TEST_FILE.test(file);
  if (to === '..') return test ? null : 'the page imports nothing beside web/src';
  if (to === ENTRY) return 'nothing imports the entry';
  if (!(to in RANK)) return `folder ${to}/ is not in the layer table`;
  if (from === ENTRY || test) return null;
  if (RANK[to]! < RANK[from]!) return null;
  if (RANK[to] === RANK[from] && SIDEWAYS.some(([a, b]) => a === from && b === to)) return null;
  return `${from}/ may not import ${to}/`;
}

interface Violation {
  where: string;
  why: string;
}

function fileViolations(root: string, file: string): Violation[] {
  return importsWithLines(readFileSync(file, 'utf8')).flatMap(({ specifier, line }) => {
    const why = rankRefusal(root, file, specifier);
    return why === null ? [] : [{ where: `${relative(root, file).split(sep).join('/')}:${line}`, why }];
  });
}

/** Every import of the tree under `root` against the ranks, with the folders missing from the table. */
function rankViolations(root: string): Violation[] {
  const unlisted = readdirSync(root, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && !(entry.name in RANK))
    .map((entry) => ({ where: `${entry.name}/`, why: `folder ${entry.name}/ is not in the layer table` }));
  const found = sourceFiles(root).flatMap((file) => fileViolations(root, file));
  return [...unlisted, ...found].sort((a, b) => a.where.localeCompare(b.where, 'en', { numeric: true }));
}

/** The folder edges the page's own files draw (tests stand above them and draw none). */
function folderEdges(root: string): [string, string][] {
  const edges = new Set<string>();
  for (const file of sourceFiles(root).filter((path) => !TEST_FILE.test(path))) {
    const from = placeOf(root, file)!;
    for (const specifier of importsOf(readFileSync(file, 'utf8'))) {
      const to = targetOf(root, file, specifier);
      if (to !== null && to !== from) edges.add(`${from}\n${to}`);
    }
  }
  return [...edges].sort().map((edge) => edge.split('\n') as [string, string]);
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

/** A cycle of the edges as a path (its first folder again at the end), or null. */
function cycleOf(edges: readonly (readonly [string, string])[]): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    if (state.get(node) === 'done') return null;
    state.set(node, 'open');
    path.push(node);
    for (const [a, b] of edges) {
      const found = a === node ? visit(b) : null;
      if (found !== null) return found;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const [a] of edges) {
    const found = visit(a);
    if (found !== null) return found;
  }
  return null;
}

describe('folder ranks', () => {
  it('holds for every import of web/src, and every folder is in the table', () => {
    expect(rankViolations(SRC)).toEqual([]);
  });

  it('leaves the folder graph and the sideways table without a cycle', () => {
    expect(cycleOf(folderEdges(SRC))).toBeNull();
    expect(cycleOf(SIDEWAYS)).toBeNull();
    expect(cycleOf([...SIDEWAYS, ['correction', 'harmony']])).toEqual(['harmony', 'correction', 'harmony']);
    expect(cycleOf([['store', 'tracks'], ['tracks', 'song'], ['song', 'store']])).toEqual(['store', 'tracks', 'song', 'store']);
  });

  const rules: [string, string, string | null][] = [
    ['store/outgoing.ts', '../tracks/vocalTracks', 'store/ may not import tracks/'],
    ['store/outgoing.ts', '../correction/export/exportJob', 'store/ may not import correction/'],
    ['store/outgoing.ts', '../song/timeline', 'store/ may not import song/'],
    ['store/outgoing.ts', '../domain/playback/inputs', null],
    ['store/effects.ts', '../shell', null],
    ['domain/voice/hints.ts', '../../shell/records', 'domain/ may not import shell/'],
    ['shell/requestBody.ts', '../workers/oneShot', 'shell/ may not import workers/'],
    ['workers/vocalAudio.ts', '../shell/commandReply', null],
    ['workers/vocalAudio.ts', '../tracks/waveform', 'workers/ may not import tracks/'],
    ['workers/a.ts', '../store', 'workers/ may not import store/'],
    ['song/decodeAudio.ts', '../workers/wavDecode.worker', null],
    ['song/leadOff.ts', '../playback/leadMute', 'song/ may not import playback/'],
    ['playback/engine.ts', '../tracks/waveform', 'playback/ may not import tracks/'],
    ['playback/engine.ts', '../song/timeline', null],
    ['playback/engine/sources.ts', '../../tracks/singerBuffers', 'playback/ may not import tracks/'],
    ['playback/MixProcessorHost.ts', '../workers/mix.worklet.ts?worker&url', null],
    ['tracks/SingerEditor.tsx', '../correction/roll/PianoRoll', null],
    ['correction/export/exportJob.ts', '../../tracks/leadOff', 'correction/ may not import tracks/'],
    ['correction/roll/PianoRoll.tsx', '../../intake/SongStrip', 'correction/ may not import intake/'],
    ['correction/roll/PianoRoll.tsx', '../../song/MarkerLines', null],
    ['song/MarkerLines.tsx', '../intake/MarkerBar', 'song/ may not import intake/'],
    ['ui/NumberField.tsx', '../correction/RhythmPanels', 'ui/ may not import correction/'],
    ['ui/NumberField.tsx', '../song/timeline', 'ui/ may not import song/'],
    ['app/StudioApp.tsx', '../intake/SongStrip', null],
    ['app/StudioApp.tsx', '../phone/PhonePage', 'app/ may not import phone/'],
    ['app/studio/songWork.ts', '../../testing/work', 'app/ may not import testing/'],
    ['intake/MarkerBar.tsx', './ChordsLane', null],
    ['main.tsx', './app/StudioApp', null],
    ['app/StudioApp.tsx', '../main', 'nothing imports the entry'],
    ['app/StudioApp.tsx', '../main.tsx', 'nothing imports the entry'],
    ['newfolder/a.ts', '../domain/audio', 'folder newfolder/ is not in the layer table'],
    ['domain/a.ts', '../newfolder/a', 'folder newfolder/ is not in the layer table'],
    ['store/a.ts', '../../e2e/wav', 'the page imports nothing beside web/src'],
    ['store/store.test.tsx', '../testing/render', null],
    ['chain/ChainWorkspace.test.tsx', '../app/chainScreen', null],
    ['shell/commandNames.test.ts', '../../scripts/commandNames.mjs', null],
    ['store/a.test.ts', '../newfolder/a', 'folder newfolder/ is not in the layer table'],
    ['store/a.ts', 'react', null],
  ];
  it.each(rules)('%s importing %s', (file, specifier, reason) => {
    expect(rankRefusal(SRC, join(SRC, file), specifier)).toBe(reason);
  });

  // A planted back edge in a throw-away tree is reported with its file and line, and so is a
  // folder the table does not list.
  it('reports a planted edge and an unlisted folder with file and line', () => {
    const root = mkdtempSync(join(tmpdir(), 'varelune-layers-'));
    try {
      const plant = (path: string, text: string) => {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
      };
      plant('tracks/vocalTracks.ts', "import { Song } from '../store/song';\nexport const x = 1;\n");
      plant('store/outgoing.ts', "// the selectors\nimport type { Song } from './song';\n/* what\n   leaves */\nimport { x } from '../tracks/vocalTracks';\n");
      plant('extras/a.ts', 'export const a = 1;\n');
      expect(rankViolations(root)).toEqual([
        { where: 'extras/', why: 'folder extras/ is not in the layer table' },
        { where: 'store/outgoing.ts:5', why: 'store/ may not import tracks/' },
      ]);
      expect(cycleOf(folderEdges(root))).toEqual(['store', 'tracks', 'store']);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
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
    ['worker module', "new Worker(new URL('../workers/a.worker.ts', import.meta.url), { type: 'module' });", ['../workers/a.worker.ts']],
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
    ['playback/mix/VocalMix.ts', 'react', 'React'],
    ['playback/mix/VocalMix.ts', '../../ui/keyboard', 'the ui/ components'],
    ['playback/mix/VocalMix.ts', '../../domain/mix', null],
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
