import { afterEach, describe, expect, it, vi } from 'vitest';
import { release } from './release';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('release', () => {
  it.each<[string, () => { given: Float32Array[]; emptied: boolean[] }]>([
    ['an array over a whole buffer of its own', () => ({ given: [new Float32Array(8)], emptied: [true] })],
    ['a view into a larger buffer, which keeps the rest', () => {
      const whole = new Float32Array(8);
      return { given: [whole.subarray(2, 6)], emptied: [false] };
    }],
    ['one buffer named twice', () => {
      const whole = new Float32Array(8);
      return { given: [whole, whole], emptied: [true, true] };
    }],
    ['a buffer that cannot be moved beside one that can', () => ({
      given: [new Float32Array(new WebAssembly.Memory({ initial: 1 }).buffer), new Float32Array(8)],
      emptied: [false, true],
    })],
  ])('empties %s where the browser can', (_name, make) => {
    const { given, emptied } = make();
    release(given);
    expect(given.map((array) => array.length === 0)).toEqual(emptied);
  });

  it('leaves arrays as they are where no message can take them', () => {
    const kept = Float32Array.of(1, 2, 3);
    vi.stubGlobal('MessageChannel', undefined);
    release([kept]);
    expect(Array.from(kept)).toEqual([1, 2, 3]);
  });
});
