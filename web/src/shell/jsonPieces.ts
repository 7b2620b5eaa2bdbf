// A song-sized JSON reply parsed a piece at a time. The thread that fetched the bytes finds where
// their large arrays and objects divide (`jsonPlan`, a pass over the bytes with no parse); the page
// then parses one piece at a time with the platform's parser, letting itself draw in between
// (`parsePlanned`). The result is exactly what one JSON.parse of the whole text gives, and bytes
// that are not JSON fail there as they would: every piece is checked by that parser, and the
// commas, colons and brackets between pieces by the plan.

/** Values and runs of members up to this many bytes are parsed in one go. */
export const JSON_PIECE_BYTES = 1 << 19;

/** Where one value's pieces lie in the bytes: [from, to) byte offsets. */
export type JsonPlan =
  | { kind: 'whole'; from: number; to: number }
  | { kind: 'array' | 'object'; parts: JsonPart[] };

/**
 * Members of an array or object: a run of small ones as written (the commas between them
 * included, the brackets not), or one large one planned apart with, in an object, its key's text.
 */
export type JsonPart = { kind: 'run'; from: number; to: number } | { kind: 'member'; key: [number, number] | null; plan: JsonPlan };

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_ARRAY = 0x5b;
const CLOSE_ARRAY = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;

/** Thrown inside the planner for bytes it cannot divide; the whole text is then parsed at once. */
class NotDivisible extends Error {}

const isSpace = (byte: number | undefined) => byte === 0x20 || byte === 0x0a || byte === 0x0d || byte === 0x09;

function skipSpace(bytes: Uint8Array, at: number, to: number): number {
  let i = at;
  while (i < to && isSpace(bytes[i])) i += 1;
  return i;
}

/** The offset just past the string whose opening quote is at `at`. */
function stringEnd(bytes: Uint8Array, at: number, to: number): number {
  for (let i = at + 1; i < to; i += 1) {
    const byte = bytes[i];
    if (byte === BACKSLASH) i += 1;
    else if (byte === QUOTE) return i + 1;
  }
  throw new NotDivisible();
}

/** The offset just past the value that starts at `at`; what lies inside is left to the parser. */
function valueEnd(bytes: Uint8Array, at: number, to: number): number {
  const first = bytes[at];
  if (first === QUOTE) return stringEnd(bytes, at, to);
  if (first === OPEN_ARRAY || first === OPEN_OBJECT) {
    let depth = 0;
    for (let i = at; i < to; i += 1) {
      const byte = bytes[i];
      if (byte === QUOTE) i = stringEnd(bytes, i, to) - 1;
      else if (byte === OPEN_ARRAY || byte === OPEN_OBJECT) depth += 1;
      else if (byte === CLOSE_ARRAY || byte === CLOSE_OBJECT) {
        depth -= 1;
        if (depth === 0) return i + 1;
      }
    }
    throw new NotDivisible();
  }
  let i = at;
  while (i < to && !isSpace(bytes[i]) && bytes[i] !== COMMA && bytes[i] !== CLOSE_ARRAY && bytes[i] !== CLOSE_OBJECT) i += 1;
  if (i === at) throw new NotDivisible();
  return i;
}

/** The plan of the value written in [from, to), with no space around it. */
function planValue(bytes: Uint8Array, from: number, to: number, pieceBytes: number): JsonPlan {
  const open = bytes[from];
  if (to - from <= pieceBytes || (open !== OPEN_ARRAY && open !== OPEN_OBJECT)) return { kind: 'whole', from, to };
  const array = open === OPEN_ARRAY;
  if (bytes[to - 1] !== (array ? CLOSE_ARRAY : CLOSE_OBJECT)) throw new NotDivisible();
  const end = to - 1;
  const parts: JsonPart[] = [];
  let run: { kind: 'run'; from: number; to: number } | null = null;
  let at = skipSpace(bytes, from + 1, end);
  while (at < end) {
    const start = at;
    let key: [number, number] | null = null;
    if (!array) {
      if (bytes[at] !== QUOTE) throw new NotDivisible();
      key = [at, stringEnd(bytes, at, end)];
      at = skipSpace(bytes, key[1], end);
      if (bytes[at] !== COLON) throw new NotDivisible();
      at = skipSpace(bytes, at + 1, end);
      if (at >= end) throw new NotDivisible();
    }
    const valueFrom = at;
    const valueTo = valueEnd(bytes, at, end);
    at = skipSpace(bytes, valueTo, end);
    if (at < end) {
      if (bytes[at] !== COMMA) throw new NotDivisible();
      at = skipSpace(bytes, at + 1, end);
      // A comma before the closing bracket.
      if (at >= end) throw new NotDivisible();
    }
    if (valueTo - valueFrom > pieceBytes) {
      run = null;
      parts.push({ kind: 'member', key, plan: planValue(bytes, valueFrom, valueTo, pieceBytes) });
    } else if (run !== null && valueTo - run.from <= pieceBytes) {
      run.to = valueTo;
    } else {
      run = { kind: 'run', from: start, to: valueTo };
      parts.push(run);
    }
  }
  return { kind: array ? 'array' : 'object', parts };
}

const UTF8_BOM = [0xef, 0xbb, 0xbf];

/**
 * Where the UTF-8 JSON text in `bytes` divides into pieces of about `pieceBytes`; null when it
 * does not divide (it is then parsed whole, and fails there when it is not JSON).
 */
export function jsonPlan(bytes: Uint8Array, pieceBytes = JSON_PIECE_BYTES): JsonPlan | null {
  // The decoder of the whole text drops a byte order mark in front.
  const bom = UTF8_BOM.every((byte, i) => bytes[i] === byte) ? UTF8_BOM.length : 0;
  try {
    const from = skipSpace(bytes, bom, bytes.length);
    if (from >= bytes.length) return null;
    const to = valueEnd(bytes, from, bytes.length);
    if (skipSpace(bytes, to, bytes.length) !== bytes.length) return null;
    return planValue(bytes, from, to, pieceBytes);
  } catch (failure) {
    if (failure instanceof NotDivisible) return null;
    throw failure;
  }
}

/** A member as JSON.parse makes it: an own, plain property, even for a key such as "__proto__". */
function define(target: object, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

/**
 * The JSON value of `bytes` (UTF-8) as JSON.parse gives it, parsed along `plan` a piece at a
 * time with `pause` awaited before each piece; throws as JSON.parse does for bytes that are not JSON.
 */
export async function parsePlanned(bytes: Uint8Array, plan: JsonPlan | null, pause: () => Promise<void>): Promise<unknown> {
  if (plan === null) return JSON.parse(new TextDecoder().decode(bytes)) as unknown;
  // Pieces never start with the text's own byte order mark, so one inside is kept and refused.
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  const text = (from: number, to: number) => decoder.decode(bytes.subarray(from, to));
  const build = async (at: JsonPlan): Promise<unknown> => {
    if (at.kind === 'whole') {
      await pause();
      return JSON.parse(text(at.from, at.to)) as unknown;
    }
    const array: unknown[] = [];
    const object: Record<string, unknown> = {};
    for (const part of at.parts) {
      if (part.kind === 'member') {
        const value = await build(part.plan);
        if (at.kind === 'array') array.push(value);
        else define(object, JSON.parse(text(part.key![0], part.key![1])) as string, value);
        continue;
      }
      await pause();
      if (at.kind === 'array') {
        for (const item of JSON.parse(`[${text(part.from, part.to)}]`) as unknown[]) array.push(item);
      } else {
        const members = JSON.parse(`{${text(part.from, part.to)}}`) as Record<string, unknown>;
        for (const key of Object.keys(members)) define(object, key, members[key]);
      }
    }
    return at.kind === 'array' ? array : object;
  };
  return build(plan);
}
