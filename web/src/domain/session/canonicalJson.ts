// Stable JSON text for fingerprints: object keys sorted, undefined members left out (null inside
// arrays), as JSON.stringify writes every value otherwise. Page state is immutable, so the text
// of an object is cached by identity; each owner makes its own serialiser, and so its own cache.

export type CanonicalJson = (value: unknown) => string;

function isSkipped(value: unknown): boolean {
  return value === undefined || typeof value === 'function' || typeof value === 'symbol';
}

/**
 * `shorten`, when given, may replace the text of each object or list (for example by a digest)
 * before it is remembered and used inside its parents.
 */
export function createCanonicalJson(shorten?: (text: string) => string): CanonicalJson {
  const cache = new WeakMap<object, string>();

  function write(value: unknown): string {
    if (value === null || typeof value !== 'object') {
      // Numbers that JSON cannot hold become null, as JSON.stringify writes them.
      return isSkipped(value) ? 'null' : JSON.stringify(value);
    }
    const cached = cache.get(value);
    if (cached !== undefined) return cached;
    let text: string;
    if (Array.isArray(value)) {
      text = `[${value.map(write).join(',')}]`;
    } else {
      const record = value as Record<string, unknown>;
      const members: string[] = [];
      for (const key of Object.keys(record).sort()) {
        const member = record[key];
        if (isSkipped(member)) continue;
        members.push(`${JSON.stringify(key)}:${write(member)}`);
      }
      text = `{${members.join(',')}}`;
    }
    if (shorten !== undefined) text = shorten(text);
    cache.set(value, text);
    return text;
  }

  return write;
}
