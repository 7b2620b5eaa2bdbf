import { afterEach, describe, expect, it, vi } from 'vitest';
import { bufferPrototype, emptyingTransfer, nativeTransfer } from '../testing/bufferTransfer';
import { release } from './release';

const proto = bufferPrototype;
const native = nativeTransfer;

afterEach(() => {
  proto.transfer = native;
  vi.restoreAllMocks();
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
  ])('empties %s where the browser can', (_name, make) => {
    proto.transfer = native ?? emptyingTransfer;
    const { given, emptied } = make();
    release(given);
    expect(given.map((array) => array.length === 0)).toEqual(emptied);
  });

  it('leaves arrays as they are where buffers cannot be emptied, or refuse to be', () => {
    const kept = Float32Array.of(1, 2, 3);
    proto.transfer = undefined;
    release([kept]);
    proto.transfer = () => {
      throw new TypeError('not detachable');
    };
    release([kept]);
    expect(Array.from(kept)).toEqual([1, 2, 3]);
  });
});
