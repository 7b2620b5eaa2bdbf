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

describe('release of song-sized arrays', () => {
  /** A stand-in worker that takes what it is sent, noting each buffer's size (null for the end). */
  class Kept {
    static made: Kept[] = [];
    messages: (number | null)[] = [];
    constructor(readonly url: URL) {
      Kept.made.push(this);
    }
    postMessage(data: unknown, moved: Transferable[] = []) {
      // As a browser does: a buffer that cannot be moved fails its own message alone.
      if (moved.some((item) => !(item instanceof ArrayBuffer))) throw new DOMException('not movable', 'DataCloneError');
      const size = data instanceof ArrayBuffer ? data.byteLength : null;
      structuredClone(moved, { transfer: moved });
      this.messages.push(size);
    }
  }
  const big = () => new Float32Array(3 << 20); // 12 MiB

  it('moves each buffer to a worker of its own, then ends it, leaving nothing to free on the page', () => {
    Kept.made = [];
    vi.stubGlobal('Worker', Kept);
    const [left, right] = [big(), big()];
    release([left, right, left]);
    expect(Kept.made).toHaveLength(1);
    const [worker] = Kept.made;
    expect(worker!.url.pathname).toMatch(/release\.worker\.ts$/);
    expect(worker!.messages).toEqual([12 << 20, 12 << 20, null]);
    expect([left.length, right.length]).toEqual([0, 0]);
  });

  it('frees small arrays where they are, and song-sized ones there too when no worker can be made', () => {
    Kept.made = [];
    vi.stubGlobal('Worker', Kept);
    const small = new Float32Array(1024);
    release([small]);
    expect(Kept.made).toHaveLength(0);
    expect(small.length).toBe(0);

    vi.stubGlobal('Worker', class {
      constructor() {
        throw new Error('no workers here');
      }
    });
    const large = big();
    release([large]);
    expect(large.length).toBe(0);
  });
});
