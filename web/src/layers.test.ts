// The page's one-way layering: domain/ and workers/ are plain TypeScript that runs anywhere (in a
// worker, in Node), so they import neither React nor the components in ui/. domain/mix, which the
// audio thread's bundle carries, imports nothing at all beyond itself.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = __dirname;
const PURE_FOLDERS = ['domain', 'workers'];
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

describe('layers', () => {
  it('keeps React and ui/ out of domain/ and workers/, and domain/mix to itself', () => {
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
