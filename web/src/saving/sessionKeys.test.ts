import { afterEach, describe, expect, it, vi } from 'vitest';
import { createCanonicalJson, createCanonicalSize, utf8Length } from '../domain/session';
import { measuredInSlices } from './sessionKeys';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// One clock for the whole file, always ahead of the slice start the page's slicer remembers.
let now = performance.now() + 1e9;

/** Every look at the clock finds the slice used up, so each breath hands the thread back. */
function slicesCounted(): { tasks: number } {
  const counted = { tasks: 0 };
  vi.spyOn(performance, 'now').mockImplementation(() => (now += 30));
  class CountedChannel {
    port1: { onmessage: (() => void) | null; close: () => void } = { onmessage: null, close: () => {} };
    port2 = {
      postMessage: () => {
        counted.tasks += 1;
        setTimeout(() => this.port1.onmessage?.());
      },
    };
  }
  vi.stubGlobal('MessageChannel', CountedChannel);
  return counted;
}

describe('measuredInSlices', () => {
  const frames = Array.from({ length: 40 }, (_, index) => ({ t: index / 50, hz: index % 3 === 0 ? null : 220 + index, voiced: index % 2 === 0 }));
  const cases: [string, unknown][] = [
    ['a number', 3.5],
    ['null', null],
    ['a flat record with an undefined member', { b: 1, a: 'x', gone: undefined }],
    ['an analysis-like record', { analysisId: 'a-1', frames, notes: [{ id: 'n1', cents: [1, 2, 3] }], meta: { key: { tonic: 'C' } } }],
    ['a list holding one record twice', [frames[3], frames[3], [frames[4], { deep: { deeper: { deepest: [1, { x: 2 }] } } }]]],
    ['a history of snapshots', { history: { past: [{ gain: [1, 2] }, { gain: [3] }], future: [] }, view: { zoom: 2 } }],
  ];

  it.each(cases)('gives the one-go size for %s', async (_, value) => {
    slicesCounted();
    expect(await measuredInSlices(createCanonicalSize(), value)).toBe(utf8Length(createCanonicalJson()(value)));
  });

  it('spreads a large record over several tasks, each nested record counted once', async () => {
    const counted = slicesCounted();
    const value = { frames, notes: frames.map((frame) => ({ ...frame })) };
    expect(await measuredInSlices(createCanonicalSize(), value)).toBe(utf8Length(createCanonicalJson()(value)));
    expect(counted.tasks).toBeGreaterThan(frames.length);
  });
});
