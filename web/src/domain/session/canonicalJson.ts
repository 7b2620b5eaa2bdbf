// Stable JSON text for fingerprints: object keys sorted, undefined members left out (null inside
// arrays), as JSON.stringify writes every value otherwise. Page state is immutable, so the text
// of an object is cached by identity; each owner makes its own serialiser, and so its own cache.

export type CanonicalJson = (value: unknown) => string;

function isSkipped(value: unknown): boolean {
  return value === undefined || typeof value === 'function' || typeof value === 'symbol';
}

/**
 * Given the pieces of an object's or list's text (`open`, the `parts` joined by commas, `close`),
 * returns what stands for that text (for example a digest of it), or null to keep the text. The
 * pieces come unjoined so a long list need not be copied into one string to be digested.
 */
type Shorten = (open: string, parts: readonly string[], close: string) => string | null;

/** The text of the pieces a `Shorten` is given. */
function joinedText(open: string, parts: readonly string[], close: string): string {
  return `${open}${parts.join(',')}${close}`;
}

/**
 * `shorten`, when given, may replace the text of each object or list before it is remembered and
 * used inside its parents.
 */
export function createCanonicalJson(shorten?: Shorten): CanonicalJson {
  const cache = new WeakMap<object, string>();

  function write(value: unknown): string {
    if (value === null || typeof value !== 'object') {
      // Numbers that JSON cannot hold become null, as JSON.stringify writes them.
      return isSkipped(value) ? 'null' : JSON.stringify(value);
    }
    const cached = cache.get(value);
    if (cached !== undefined) return cached;
    let parts: string[];
    let open: string;
    let close: string;
    if (Array.isArray(value)) {
      parts = value.map(write);
      [open, close] = ['[', ']'];
    } else {
      const record = value as Record<string, unknown>;
      parts = [];
      for (const key of Object.keys(record).sort()) {
        const member = record[key];
        if (isSkipped(member)) continue;
        parts.push(`${JSON.stringify(key)}:${write(member)}`);
      }
      [open, close] = ['{', '}'];
    }
    const text = shorten?.(open, parts, close) ?? joinedText(open, parts, close);
    cache.set(value, text);
    return text;
  }

  return write;
}

/** The UTF-8 length of a text, without encoding it. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code < 0x80) bytes += 1;
    else if (code < 0x800) bytes += 2;
    else if (code >= 0xd800 && code < 0xdc00 && i + 1 < text.length) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

/** The UTF-8 length of a value's canonical JSON text (`createCanonicalJson()`'s). */
export type CanonicalSize = (value: unknown) => number;

/**
 * Counts what `createCanonicalJson()` would write without writing it: a song's analyses and undo
 * history as text are tens of megabytes of strings that only their length was wanted of. Lengths
 * are remembered by object identity, as the encoder remembers texts.
 */
export function createCanonicalSize(): CanonicalSize {
  const cache = new WeakMap<object, number>();
  // A member's name as written, with its quotes and the colon after it.
  const names = new Map<string, number>();
  const nameSize = (key: string) => {
    let bytes = names.get(key);
    if (bytes === undefined) {
      bytes = utf8Length(JSON.stringify(key)) + 1;
      names.set(key, bytes);
    }
    return bytes;
  };

  function size(value: unknown): number {
    if (value === null || typeof value !== 'object') {
      if (isSkipped(value)) return 4;
      const text = JSON.stringify(value);
      return typeof value === 'string' ? utf8Length(text) : text.length;
    }
    const cached = cache.get(value);
    if (cached !== undefined) return cached;
    // The brackets, and a comma between each two parts.
    let bytes = 2;
    let parts = 0;
    if (Array.isArray(value)) {
      for (const member of value) bytes += size(member);
      parts = value.length;
    } else {
      const record = value as Record<string, unknown>;
      for (const key of Object.keys(record)) {
        const member = record[key];
        if (isSkipped(member)) continue;
        bytes += nameSize(key) + size(member);
        parts += 1;
      }
    }
    bytes += Math.max(0, parts - 1);
    cache.set(value, bytes);
    return bytes;
  }

  return size;
}
