import { describe, expect, it } from 'vitest';
import { createCanonicalJson } from './canonicalJson';

describe('canonicalJson', () => {
  const cases: [string, unknown, string][] = [
    ['keys sorted at every level', { b: 1, a: { d: [1, 2], c: 'x' } }, '{"a":{"c":"x","d":[1,2]},"b":1}'],
    ['undefined members left out', { a: undefined, b: null, c: () => 1 }, '{"b":null}'],
    ['undefined inside arrays as null', [undefined, 1, () => 2], '[null,1,null]'],
    ['numbers JSON cannot hold as null', { a: Number.NaN, b: Number.POSITIVE_INFINITY, c: -0.5 }, '{"a":null,"b":null,"c":-0.5}'],
    ['strings escaped', { 'k"ey': 'line\nbreak' }, '{"k\\"ey":"line\\nbreak"}'],
    ['plain values', 'text', '"text"'],
  ];
  it.each(cases)('writes %s', (_name, value, text) => {
    expect(createCanonicalJson()(value)).toBe(text);
  });

  it('caches an object\'s text by identity, one cache per serialiser', () => {
    const first = createCanonicalJson();
    const second = createCanonicalJson();
    const shared = { a: 1 };
    expect(first({ x: shared })).toBe('{"x":{"a":1}}');
    // Page state is never changed in place; a change that breaks that rule shows the cache.
    (shared as { a: number }).a = 2;
    expect(first({ y: shared })).toBe('{"y":{"a":1}}');
    expect(second({ y: shared })).toBe('{"y":{"a":2}}');
  });
});
