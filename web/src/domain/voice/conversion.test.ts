import { describe, expect, it, vi } from 'vitest';
import {
  conversionEntries,
  conversionView,
  NEEDS_ORIGINAL_SETUP,
  runConversion,
  WRONG_SHAPE,
  type ConversionContext,
  type ConversionHarmony,
  type ConversionServices,
} from '.';

const RATE = 100;
const connected = { modelKey: 'rvc1-a', modelName: 'Local trained voice' };
const context: ConversionContext = {
  leadAssetId: 'lead',
  analysisId: 'an',
  sampleRate: RATE,
  leadLength: 3000,
  connected,
  hints: (harmony, duration) => ({ layoutKey: `src|${harmony.id}`, markers: [duration], chords: [], guides: [], notes: [] }),
};

function harmony(id: string, samples: Float32Array | null, change: Partial<ConversionHarmony> = {}): ConversionHarmony {
  return {
    id,
    imported: false,
    choice: connected,
    native: { key: samples === null ? null : `native-${id}`, samples, failed: false },
    sungSpans: [[10, 12]],
    ...change,
  };
}

describe('conversionEntries', () => {
  const voice = new Float32Array(3000).fill(0.1);

  it('converts only lead-made harmonies whose choice names the connected voice', () => {
    const entries = conversionEntries(
      [
        harmony('h1', voice),
        harmony('h2', voice, { choice: undefined }),
        harmony('h3', voice, { imported: true }),
        harmony('h4', voice, { choice: { ...connected, modelKey: 'rvc1-old' } }),
        harmony('h5', voice, { native: { key: 'k', samples: voice, failed: true } }),
      ],
      context,
      new Map(),
    );
    expect([...entries.keys()]).toEqual(['h1']);
    expect(entries.get('h1')).toMatchObject({
      scope: 'lead|an|100|3000|h1|rvc1-a',
      key: 'native-h1|h1|rvc1-a',
      modelKey: 'rvc1-a',
      hints: { layoutKey: 'src|h1', markers: [30] },
    });
  });

  it('keeps the previous entry while the voice is unchanged where it sings, or still rendering', () => {
    const first = conversionEntries([harmony('h1', voice)], context, new Map());
    const entry = first.get('h1')!;

    const far = voice.slice();
    far[100] = 0.9; // 1 s: more than 6 s before the sung span at 10-12 s
    const outside = conversionEntries([harmony('h1', far, { native: { key: 'other', samples: far, failed: false } })], context, first);
    expect(outside.get('h1')).toBe(entry);

    expect(conversionEntries([harmony('h1', null)], context, first).get('h1')).toBe(entry);

    const near = voice.slice();
    near[500] = 0.9; // 5 s: inside the widened span
    const inside = conversionEntries([harmony('h1', near, { native: { key: 'other', samples: near, failed: false } })], context, first);
    expect(inside.get('h1')?.key).toBe('other|h1|rvc1-a');
    expect(inside.get('h1')?.samples).toBe(near);

    // Another lead: the old entry belongs elsewhere.
    const moved = conversionEntries([harmony('h1', null)], { ...context, leadAssetId: 'other' }, first);
    expect(moved.size).toBe(0);
  });
});

describe('runConversion', () => {
  const entry = conversionEntries([harmony('h1', new Float32Array(4).fill(0.5))], context, new Map()).get('h1')!;

  it('sends the native samples as a float WAV and returns the one decoded channel', async () => {
    const decoded = new Float32Array([1, 2, 3, 4]);
    const rvcHarmony = vi.fn<ConversionServices['rvcHarmony']>(async (_voice, _model, _signal, _hints, progress) => {
      progress?.({ total: 1, done: 1, reused: 0, rendered: 1, silent: 0 });
      return new Uint8Array([9]);
    });
    const onProgress = vi.fn();
    const out = await runConversion(entry, new AbortController().signal, { rvcHarmony, decode: async () => [decoded] }, onProgress);
    expect(out).toBe(decoded);
    const wav = rvcHarmony.mock.calls[0]![0];
    expect(new TextDecoder().decode(wav.slice(0, 4))).toBe('RIFF');
    expect(rvcHarmony.mock.calls[0]![1]).toBe('rvc1-a');
    expect(onProgress).toHaveBeenCalledOnce();
  });

  it.each([
    ['another length', [new Float32Array(5)]],
    ['two channels', [new Float32Array(4), new Float32Array(4)]],
  ])('refuses %s', async (_name, channels) => {
    const services = { rvcHarmony: async () => new Uint8Array(), decode: async () => channels };
    await expect(runConversion(entry, new AbortController().signal, services, () => {})).rejects.toThrow(WRONG_SHAPE);
  });
});

describe('conversionView', () => {
  const progress = { total: 2, done: 1, reused: 0, rendered: 1, silent: 0 };
  it.each([
    ['a converted voice', true, { value: new Float32Array(1) }, { rvcStatus: 'ready' }],
    ['a failed job', true, { error: 'RVC took too long.' }, { rvcStatus: 'error', rvcError: 'RVC took too long.' }],
    ['a job under way', true, undefined, { rvcStatus: 'rendering' }],
    ['a voice of another folder', false, undefined, { rvcStatus: 'error', rvcError: NEEDS_ORIGINAL_SETUP }],
  ] as const)('%s', (_name, matches, result, view) => {
    expect(conversionView(matches, result, undefined)).toEqual(view);
    expect(conversionView(matches, result, progress).rvcProgress).toBe(progress);
  });
});
