#!/usr/bin/env node
// The page's shape, read-only, run by hand with
//   node bench/web/page_shape.mjs [count]
// (after `npm ci` in web/). Prints the longest page files (.ts and .tsx under web/src, tests left
// out), the longest React function components, and every edge between the folders of web/src with
// the number of imports along it, marking the pairs that import each other both ways. Tests are
// left out of the edges too: a test stands above what it tests. Files at the top of web/src (the
// entry) count as a folder named after the file.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const src = join(root, 'web/src');
const ts = createRequire(join(root, 'web/package.json'))('typescript');
const count = Math.max(1, Number(process.argv[2] ?? 15));

const SOURCE = /\.(?:ts|tsx)$/;
const TEST = /\.test\.(?:ts|tsx)$/;

function pageFiles(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return pageFiles(path);
    return SOURCE.test(entry.name) && !TEST.test(entry.name) ? [path] : [];
  });
}

const lineCount = (text) => text.split('\n').length - (text.endsWith('\n') ? 1 : 0);
const name = (file) => relative(src, file).split(sep).join('/');
const folderOf = (path) => relative(src, path).split(sep)[0];

/** The name a function goes by: its own, or the variable it (or a memo/forwardRef of it) is assigned to. */
function functionName(node) {
  if (node.name && ts.isIdentifier(node.name)) return node.name.text;
  let at = node.parent;
  while (at && ts.isCallExpression(at)) at = at.parent;
  return at && ts.isVariableDeclaration(at) && ts.isIdentifier(at.name) ? at.name.text : null;
}

function containsJsx(node) {
  if (ts.isJsxElement(node) || ts.isJsxSelfClosingElement(node) || ts.isJsxFragment(node)) return true;
  return ts.forEachChild(node, containsJsx) ?? false;
}

const isFunction = (node) => ts.isFunctionDeclaration(node) || ts.isFunctionExpression(node) || ts.isArrowFunction(node);

/** The module a specifier names, from an import, a re-export, `import()` or `new URL(…, import.meta.url)`. */
function specifierOf(node) {
  if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
    return node.moduleSpecifier.text;
  }
  if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) {
    const [first] = node.arguments;
    return first && ts.isStringLiteralLike(first) ? first.text : null;
  }
  if (ts.isNewExpression(node) && ts.isIdentifier(node.expression) && node.expression.text === 'URL') {
    const [first, second] = node.arguments ?? [];
    const metaUrl = second && ts.isPropertyAccessExpression(second) && ts.isMetaProperty(second.expression);
    return metaUrl && ts.isStringLiteralLike(first) ? first.text : null;
  }
  return null;
}

const files = [];
const components = [];
const edges = new Map();

for (const file of pageFiles(src)) {
  const text = readFileSync(file, 'utf8');
  files.push({ file: name(file), lines: lineCount(text) });
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
  const from = folderOf(file);
  const visit = (node) => {
    if (isFunction(node)) {
      const called = functionName(node);
      if (called && /^[A-Z]/.test(called) && containsJsx(node)) {
        const start = source.getLineAndCharacterOfPosition(node.getStart(source)).line;
        const end = source.getLineAndCharacterOfPosition(node.getEnd()).line;
        components.push({ component: called, where: `${name(file)}:${start + 1}`, lines: end - start + 1 });
      }
    }
    const specifier = specifierOf(node);
    if (specifier !== null && specifier.startsWith('.')) {
      const to = folderOf(resolve(dirname(file), specifier.replace(/\?.*$/, '')));
      if (to !== from) edges.set(`${from} -> ${to}`, (edges.get(`${from} -> ${to}`) ?? 0) + 1);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
}

const byLines = (a, b) => b.lines - a.lines;
const pad = (value, width) => String(value).padStart(width);

console.log(`Longest page files (${files.length} non-test .ts/.tsx under web/src):`);
for (const { file, lines } of files.sort(byLines).slice(0, count)) console.log(`  ${pad(lines, 5)}  ${file}`);

console.log(`\nLongest components (${components.length} function components):`);
for (const { component, where, lines } of components.sort(byLines).slice(0, count)) {
  console.log(`  ${pad(lines, 5)}  ${component}  (${where})`);
}

const pairs = [...edges.keys()].sort();
const twoWay = pairs.filter((edge) => {
  const [a, b] = edge.split(' -> ');
  return edges.has(`${b} -> ${a}`);
});
console.log(`\nFolder edges (${pairs.length}; imports from page files, "<->" where the reverse edge exists too):`);
for (const edge of pairs) console.log(`  ${pad(edges.get(edge), 4)}  ${edge}${twoWay.includes(edge) ? '   <->' : ''}`);
const named = twoWay.filter((edge) => edge.split(' -> ')[0] < edge.split(' -> ')[1]).map((edge) => edge.replace(' -> ', ' <-> '));
console.log(`\nTwo-way pairs: ${named.length === 0 ? 'none' : named.join(', ')}`);
