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
