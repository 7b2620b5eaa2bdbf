import { describe, expect, it } from 'vitest';
import { createCanonicalJson, createCanonicalSize, utf8Length } from './canonicalJson';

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

  const sized: [string, unknown][] = [
    ...cases.map(([name, value]): [string, unknown] => [name, value]),
    ['text beyond ASCII, in names too', { 'ñame': ['a−∞😀', 'é'], z: 'x' }],
    ['escaped control characters and a lone surrogate', ['\u0001\t"\\', '\ud800', '\udc00x']],
    ['empty lists and records', { a: [], b: {}, c: [[], {}], d: [{}] }],
    ['one record held twice', (() => {
      const shared = { t: 0.25, hz: 220.5, voiced: true };
      return { frames: [shared, shared], notes: [{ id: 'n1', cents: [1.5, -2] }], last: shared };
    })()],
    ['booleans, zero, large and tiny numbers', [true, false, 0, -0, 1e21, 5e-7, 123456789.125]],
    ['a symbol member and a symbol in a list', { a: Symbol('s'), b: [Symbol('t')] }],
  ];
  it.each(sized)('counts the UTF-8 bytes of the written text for %s', (_name, value) => {
    expect(createCanonicalSize()(value)).toBe(utf8Length(createCanonicalJson()(value)));
  });
});
