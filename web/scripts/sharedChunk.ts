// What the main page and the phone page share goes into one chunk, "styles" (script and
// stylesheet), which both pages preload: the UI library, the kit's, the roll's and the notes'
// stylesheets, and every page module the phone page uses (the session model, the note-edit rules,
// the piano roll, the UI kit). Each page's own code stays in its entry chunk: a module only the
// main page uses would cost the phone page a download and the main page an import of each name.
import { dirname, relative, resolve } from 'node:path';
import type { Plugin, Rollup } from 'vite';

const SHARED = [/\/node_modules\//, /\/src\/styles\/(kit|roll|notes)\.css$/, /virtual:theme\.css$/];

type ModuleInfo = Rollup.ModuleInfo;
type Wanted = readonly string[] | '*';
interface Named {
  name?: string;
  value?: unknown;
}
interface Statement {
  type: string;
  source?: { value: unknown } | null;
  specifiers?: { type: string; imported?: Named; local?: Named; exported?: Named }[];
  exported?: Named | null;
  declaration?: Statement | null;
  id?: Named | null;
  declarations?: { id: Named; init: Expression | null }[];
}
interface Expression {
  type: string;
  start: number;
  name?: string;
  operator?: string;
  callee?: Expression;
  object?: Expression;
  property?: Expression;
  arguments?: Expression[];
  computed?: boolean;
  static?: boolean;
  key?: Expression;
  value?: Expression | null;
  argument?: Expression;
  left?: Expression;
  right?: Expression;
  test?: Expression;
  consequent?: Expression;
  alternate?: Expression;
  superClass?: Expression | null;
  body?: { body?: Expression[] };
  expressions?: Expression[];
  elements?: (Expression | null)[];
  properties?: Expression[];
}

// Calls the bundler knows make a value and nothing more, beside those marked pure.
const INERT_CALLS = /^(Object\.(freeze|keys)|(Weak)?(Set|Map)|Text(En|De)coder|(Big)?(Uint|Int|Float)(8|16|32|64)(Clamped)?Array)$/;

/**
 * Whether evaluating `node` in `code` does nothing beyond making a value, as the bundler judges it;
 * anything else (another call, a computed property read, a spread of anything but a named list)
 * counts as doing something. A statement judged inert that the bundler keeps anyway stops the
 * build (`oneSharedChunk`), so a wrong judgement never ships.
 */
function inert(node: Expression | null | undefined, code: string): boolean {
  if (node == null) return true;
  const each = (nodes: readonly (Expression | null | undefined)[] | undefined) => (nodes ?? []).every((part) => inert(part, code));
  switch (node.type) {
    case 'CallExpression':
    case 'NewExpression': {
      const callee = node.callee?.type === 'MemberExpression' ? `${node.callee.object?.name}.${node.callee.property?.name}` : node.callee?.name;
      const pure = /\/\*\s*[#@]__PURE__\s*\*\/\s*$/.test(code.slice(Math.max(0, node.start - 40), node.start));
      return (pure || INERT_CALLS.test(callee ?? '')) && each(node.arguments);
    }
    case 'Literal':
    case 'Identifier':
    case 'ArrowFunctionExpression':
    case 'FunctionExpression':
      return true;
    case 'TemplateLiteral':
    case 'SequenceExpression':
      return each(node.expressions);
    case 'MemberExpression':
      return (!node.computed || node.property?.type === 'Literal') && inert(node.object, code);
    case 'ArrayExpression':
      // Spreading a named list only copies it.
      return (node.elements ?? []).every(
        (element) => element === null || (element.type === 'SpreadElement' ? element.argument?.type === 'Identifier' : inert(element, code)),
      );
    case 'ObjectExpression':
      return (node.properties ?? []).every(
        (property) => property.type === 'Property' && (!property.computed || property.key?.type === 'Literal') && inert(property.value, code),
      );
    case 'UnaryExpression':
      return node.operator !== 'delete' && inert(node.argument, code);
    case 'BinaryExpression':
    case 'LogicalExpression':
      return each([node.left, node.right]);
    case 'ConditionalExpression':
      return each([node.test, node.consequent, node.alternate]);
    case 'ClassExpression':
    case 'ClassDeclaration':
      return (
        (node.superClass == null || node.superClass.type === 'Identifier') &&
        (node.body?.body ?? []).every((member) => member.type !== 'StaticBlock' && (!member.static || member.type === 'MethodDefinition' || inert(member.value, code)))
      );
    default:
      return false;
  }
}

/** Whether loading the module does something beyond declaring: the bundle keeps such statements. */
function actsOnLoad(body: readonly Statement[], code: string): boolean {
  const acts = (node: Statement | null | undefined): boolean => {
    if (node == null) return false;
    switch (node.type) {
      case 'ImportDeclaration':
      case 'ExportAllDeclaration':
      case 'FunctionDeclaration':
      case 'EmptyStatement':
        return false;
      case 'ExportNamedDeclaration':
        return acts(node.declaration);
      case 'ExportDefaultDeclaration':
        return node.declaration?.type !== 'FunctionDeclaration' && !inert(node.declaration as Expression, code);
      case 'ClassDeclaration':
        return !inert(node as Expression, code);
      case 'VariableDeclaration':
        return (node.declarations ?? []).some((declarator) => !inert(declarator.init, code));
      default:
        return true;
    }
  };
  return body.some(acts);
}

const nameOf = (node: Named | undefined): string => String(node?.name ?? node?.value);

/** The module a relative import of `info` names, among the modules it imports. */
function importedModule(info: ModuleInfo, specifier: unknown): string | undefined {
  if (typeof specifier !== 'string' || !specifier.startsWith('.')) return undefined;
  const base = resolve(dirname(info.id), specifier);
  return info.importedIds.find((id) => id === base || (id.startsWith(base) && /^(\/index)?\.[jt]sx?$/.test(id.slice(base.length))));
}

/**
 * The modules whose code the phone page runs. Walked by the names it imports rather than along
 * every import: a folder's index re-exports the whole folder, and the phone page, which takes one
 * name through it, would otherwise pull every module beside that name into the shared chunk. A
 * module that acts when loaded runs wherever an import reaches it, used or not.
 */
function phoneModules(phoneEntry: string, getModuleInfo: Rollup.GetModuleInfo): Set<string> {
  const used = new Set<string>();
  const asked = new Map<string, Set<string>>();
  const queue: [string | undefined, Wanted][] = [[phoneEntry, '*']];
  const reached = new Set<string>([phoneEntry]);
  for (const id of reached) {
    const info = getModuleInfo(id);
    if (info === null || info.ast === null || SHARED.some((pattern) => pattern.test(id))) continue;
    if (actsOnLoad(info.ast.body as unknown as Statement[], info.code ?? '')) queue.push([id, '*']);
    info.importedIds.forEach((imported) => reached.add(imported));
  }
  const take = (id: string | undefined, names: Wanted) => {
    if (names === '*' || names.length > 0) queue.push([id, names]);
  };
  while (queue.length > 0) {
    const [id, names] = queue.pop()!;
    const info = id === undefined ? null : getModuleInfo(id);
    if (info === null || info.ast === null) continue;
    const seen = asked.get(info.id) ?? new Set<string>();
    asked.set(info.id, seen);
    if (seen.has('*')) continue;
    const fresh = names === '*' ? ['*'] : names.filter((name) => !seen.has(name));
    if (fresh.length === 0) continue;
    fresh.forEach((name) => seen.add(name));
    const whole = fresh[0] === '*';
    const wants = (name: string) => whole || fresh.includes(name);
    let runs = whole;
    for (const node of info.ast.body as unknown as Statement[]) {
      const from = importedModule(info, node.source?.value);
      const specifiers = node.specifiers ?? [];
      if (node.type === 'ExportNamedDeclaration' && node.source) {
        take(from, specifiers.filter((s) => wants(nameOf(s.exported))).map((s) => nameOf(s.local)));
      } else if (node.type === 'ExportNamedDeclaration') {
        const declared = node.declaration
          ? [node.declaration.id, ...(node.declaration.declarations ?? []).map((d) => d.id)].filter((n) => n != null).map(nameOf)
          : specifiers.map((s) => nameOf(s.exported));
        if (declared.some(wants)) runs = true;
      } else if (node.type === 'ExportDefaultDeclaration') {
        if (wants('default')) runs = true;
      } else if (node.type === 'ExportAllDeclaration') {
        if (node.exported) {
          if (wants(nameOf(node.exported))) take(from, '*');
        } else {
          take(from, whole ? '*' : fresh);
        }
      }
    }
    if (!runs || used.has(info.id)) continue;
    used.add(info.id);
    for (const node of info.ast.body as unknown as Statement[]) {
      if (node.type !== 'ImportDeclaration') continue;
      const specifiers = node.specifiers ?? [];
      const all = specifiers.length === 0 || specifiers.some((s) => s.type === 'ImportNamespaceSpecifier');
      take(importedModule(info, node.source?.value), all ? '*' : specifiers.map((s) => (s.type === 'ImportDefaultSpecifier' ? 'default' : nameOf(s.imported))));
    }
  }
  return used;
}

/** The chunk of each module: "styles" for what the phone page uses, else its page's own. */
export function sharedChunk(phoneEntry: string): Rollup.GetManualChunk {
  const phoneUse = new WeakMap<Rollup.GetModuleInfo, Set<string>>();
  const phoneFolder = `${dirname(phoneEntry)}/`;
  return (id, meta) => {
    if (SHARED.some((pattern) => pattern.test(id))) return 'styles';
    if (id.startsWith(phoneFolder) || id.endsWith('/src/styles/phone.css')) return undefined;
    let used = phoneUse.get(meta.getModuleInfo);
    if (used === undefined) {
      used = phoneModules(phoneEntry, meta.getModuleInfo);
      phoneUse.set(meta.getModuleInfo, used);
    }
    return used.has(id) ? 'styles' : undefined;
  };
}

// The pages' scripts are their entries and the shared chunk: the phone page's document preloads
// that one chunk, so a build that splits out another stops here instead of shipping it.
export function oneSharedChunk(): Plugin {
  return {
    name: 'varelune-one-shared-chunk',
    generateBundle(_options, bundle) {
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk' || chunk.isEntry || chunk.name === 'styles') continue;
        const modules = Object.keys(chunk.modules).map((id) => relative(process.cwd(), id));
        throw new Error(`${chunk.fileName} is shared apart from "styles" (${modules.join(', ')}): the phone page's walk missed it`);
      }
    },
  };
}
