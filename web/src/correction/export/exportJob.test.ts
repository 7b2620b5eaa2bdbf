import { describe, expect, it, vi } from 'vitest';
import { ExportJob, type ExportAction, type ExportJobContext, type ExportServices, type HarmonyInput, type SingerInput } from './exportJob';
import { PLAIN_OPTIONS, type ExportOptions } from './formats';
import type { ExportTiming } from './timing';
import type { ExportChains } from './exportChains';
import type { PluginChain, PluginSlot } from '../../domain/chain';

const LEAD = { assetId: 'asset-1', fileName: 'take.final.wav', sampleRateHz: 44_100, durationSeconds: 1, renderId: 'render-1' };
const RESULT = { outputPath: '/out/take.wav', renderId: 'render-1' };
const MUTED_SINGER: SingerInput = {
  id: 'singer-1', name: 'Alto', mute: true, offsetSeconds: 0.5, durationSeconds: 1, analysisReady: true, renderCurrent: false,
};
const CONVERTING: HarmonyInput = { id: 'h1', muted: false, voice: { status: 'ready', sampleCount: 100, conversion: 'converting' } };

function setup(change: Partial<ExportJobContext> = {}, services: Partial<ExportServices> = {}) {
  const calls: string[] = [];
  const actions: ExportAction[] = [];
  const timings: (ExportTiming | null)[] = [];
  const busyRef = { current: false };
  const busyDuring: boolean[] = [];
  const track = <T,>(name: string, value: T) => (...args: unknown[]) => {
    calls.push(name);
    busyDuring.push(busyRef.current);
    void args;
    return Promise.resolve(value);
  };
  const decoded = { channels: [new Float32Array(44_100).fill(0.25)], sampleRate: 44_100 };
  const fake: ExportServices = {
    originalAudio: vi.fn(track('originalAudio', new Uint8Array(4))),
    correctedAudio: vi.fn(track('correctedAudio', new Uint8Array(4))),
    exportAudio: vi.fn(track('exportAudio', RESULT)),
    writeExport: vi.fn(track('writeExport', RESULT)),
    pickDestination: vi.fn(track('pickDestination', '/out/take.wav')),
    decode: vi.fn(track('decode', decoded)),
    mix: vi.fn(track('mix', { channels: [new Float32Array(4)], sampleRate: 44_100 })),
    encode: vi.fn(track('encode', new Uint8Array(8))),
    chainAudio: vi.fn(track('chainAudio', new Uint8Array(6))),
    chainRender: vi.fn(track('chainRender', new Uint8Array(7))),
    ...services,
  };
  let clock = 0;
  const context: ExportJobContext = {
    lead: LEAD, harmonies: [], singers: [], leadOffSpans: [],
    mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backing: null },
    busyRef, typedDestination: null, hasDialog: true, services: fake,
    dispatch: (action) => actions.push(action),
    setTiming: (timing) => timings.push(timing),
    pause: () => calls.push('pause'),
    now: () => (clock += 10),
    ...change,
  };
  return { context, fake, calls, actions, timings, busyRef, busyDuring };
}

const run = (options: Partial<ExportOptions>, context: ExportJobContext) => ExportJob({ ...PLAIN_OPTIONS, ...options }, context);
const phases = (actions: ExportAction[]) => actions.flatMap((a) => (a.type === 'export/started' ? [a.phase] : [a.type]));

describe('ExportJob paths', () => {
  it('writes plain options through export_audio once, holding the busy ref from the dialog on', async () => {
    const { context, fake, calls, actions, timings, busyRef, busyDuring } = setup();
    await run({}, context);
    expect(calls).toEqual(['pickDestination', 'pause', 'exportAudio']);
    expect(fake.exportAudio).toHaveBeenCalledWith({ renderId: 'render-1', destinationPath: '/out/take.wav', format: 'wav' });
    expect(fake.pickDestination).toHaveBeenCalledWith({ defaultName: 'take.final-corrected.wav', filterName: '24-bit WAV', extension: 'wav' });
    expect(phases(actions)).toEqual(['Writing WAV…', 'export/succeeded']);
    expect(busyDuring).toEqual([true, true]);
    expect(busyRef.current).toBe(false);
    expect(timings.at(-1)?.finishedAt).toBeDefined();
  });

  it('takes the full path when a muted singer exists, laying the lead onto the session timeline', async () => {
    const { context, fake, calls, actions } = setup({ singers: [MUTED_SINGER] });
    await run({}, context);
    expect(calls).toEqual([
      'pickDestination', 'pause', 'originalAudio', 'decode', 'correctedAudio', 'decode', 'mix', 'encode', 'writeExport',
    ]);
    expect(phases(actions)).toEqual([
      'Capturing plugin settings…', 'Loading and aligning audio…', 'Rendering vocal…', 'Encoding WAV…', 'Saving file…', 'export/succeeded',
    ]);
    const sources = vi.mocked(fake.mix).mock.calls[0]![0];
    // The session lasts until the singer ends at 1.5 s.
    expect([sources.vocal.numberOfChannels, sources.vocal.length, sources.backing, sources.vocalPeak]).toEqual([1, 66_150, null, 0.25]);
    expect(vi.mocked(fake.writeExport).mock.calls[0]!.slice(1)).toEqual(['/out/take.wav', 'render-1']);
  });

  it.each([
    ['MP3', { format: 'mp3-320' as const }, '/out/take.mp3', 'Rendering vocal…', 'Encoding MP3…', 'render-1'],
    ['original vocal', { vocal: 'original' as const }, '/out/take.wav', 'Rendering vocal…', 'Encoding WAV…', ''],
    ['a loop', { range: { startSeconds: 0, endSeconds: 0.5 } }, '/out/take.wav', 'Rendering vocal…', 'Encoding WAV…', 'render-1'],
  ])('renders %s on the page and writes it for its render', async (_name, options, path, rendering, encoding, renderId) => {
    const { context, fake, actions } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(path)) });
    await run(options, context);
    expect(phases(actions)).toEqual(['Capturing plugin settings…', 'Loading and aligning audio…', rendering, encoding, 'Saving file…', 'export/succeeded']);
    expect(fake.exportAudio).not.toHaveBeenCalled();
    expect(vi.mocked(fake.writeExport).mock.calls[0]!.slice(1)).toEqual([path, renderId]);
  });

  it('takes the typed destination where there is no save dialog', async () => {
    const { context, fake } = setup({ hasDialog: false, typedDestination: ' /out/typed.wav ' });
    await run({}, context);
    expect(fake.pickDestination).not.toHaveBeenCalled();
    expect(vi.mocked(fake.exportAudio).mock.calls[0]![0].destinationPath).toBe('/out/typed.wav');
  });
});

describe('ExportJob refusals', () => {
  it('stops with "busy" before the dialog while a harmony voice converts', async () => {
    const { context, fake, actions, timings, busyRef } = setup({ harmonies: [CONVERTING] });
    await run({}, context);
    expect(fake.pickDestination).not.toHaveBeenCalled();
    expect(actions).toEqual([{ type: 'export/failed', error: {
      code: 'busy', operation: 'export_audio',
      message: 'Harmony voices are not ready. Wait for RVC, select Native after a failed conversion, or mute voices you want to leave out.',
    } }]);
    expect([timings, busyRef.current]).toEqual([[null], false]);
  });

  it('asks an unmuted, edited singer to be applied first', async () => {
    const { context, fake, actions } = setup({ singers: [{ ...MUTED_SINGER, mute: false }] });
    await run({}, context);
    expect(fake.pickDestination).not.toHaveBeenCalled();
    expect(actions).toEqual([{ type: 'export/failed', error: {
      code: 'invalid_input', operation: 'export_audio',
      message: 'Apply correction for each edited singer before exporting, or mute that singer to leave them out.',
    } }]);
  });

  it('leaves harmonies out of an original-vocal export without checking them', async () => {
    const { context, actions } = setup({ harmonies: [CONVERTING] });
    await run({ vocal: 'original' }, context);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
  });

  it.each([
    ['a wrong extension', 'mp3-320', '/out/take.wav', 'Choose an absolute destination ending in .mp3.'],
    ['a relative path', 'wav24', 'take.wav', 'Choose an absolute destination ending in .wav.'],
  ] as const)('sends nothing for %s', async (_name, format, path, message) => {
    const { context, calls, actions, busyRef } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(path)) });
    await run({ format }, context);
    expect(calls).toEqual([]);
    expect(actions).toEqual([{ type: 'export/failed', error: { code: 'invalid_input', operation: 'export_audio', message } }]);
    expect(busyRef.current).toBe(false);
  });

  it('does nothing at all when the dialog is cancelled, and releases the busy ref', async () => {
    const { context, calls, actions, timings, busyRef } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(null)) });
    await run({}, context);
    expect([calls, actions, timings, busyRef.current]).toEqual([[], [], [], false]);
  });

  it.each([
    ['without a lead', { lead: null }],
    ['while another operation holds the busy ref', { busyRef: { current: true } }],
    ['without a current render', { lead: { ...LEAD, renderId: null } }],
  ])('returns without effect %s', async (_name, change) => {
    const { context, fake, actions } = setup(change);
    await run({}, context);
    expect([actions, vi.mocked(fake.pickDestination).mock.calls]).toEqual([[], []]);
  });

  it.each([
    ['a back-end error keeps its own fields', () => Promise.reject({ code: 'invalid_input', operation: 'export_audio',
      message: 'That file already exists. Choose a new name; existing recordings are never overwritten.' }),
      { code: 'invalid_input', operation: 'export_audio', message: 'That file already exists. Choose a new name; existing recordings are never overwritten.' }],
    ['a page exception becomes invalid input', () => Promise.reject(new Error('The encoder could not start.')),
      { code: 'invalid_input', operation: 'export_audio', message: 'The encoder could not start.' }],
  ])('%s, and the timing stops', async (_name, encode, error) => {
    const { context, actions, timings, busyRef } = setup({}, { encode: vi.fn(encode), pickDestination: vi.fn(() => Promise.resolve('/out/take.mp3')) });
    await run({ format: 'mp3-128' }, context);
    expect(actions.at(-1)).toEqual({ type: 'export/failed', error });
    expect(timings.at(-1)?.steps.map((step) => [step.label, step.finishedAt !== undefined])).toEqual([
      ['Capturing plugin settings…', true], ['Loading and aligning audio…', true], ['Rendering vocal…', true], ['Encoding MP3…', true],
    ]);
    expect(busyRef.current).toBe(false);
  });

  it('refuses a mix without an instrumental', async () => {
    const { context, fake, actions } = setup();
    await run({ instrumental: true }, context);
    expect(fake.mix).not.toHaveBeenCalled();
    expect(actions.at(-1)).toEqual({ type: 'export/failed', error: {
      code: 'invalid_input', operation: 'export_audio', message: 'Add an instrumental in Tracks before exporting it with the vocal.',
    } });
  });
});

describe('ExportJob chains', () => {
  const STATE = JSON.stringify({ classId: 'MAXIM', component: 'c2', controller: 'k2' });
  const maxim = (extra: Partial<PluginSlot> = {}): PluginSlot => ({
    id: 's1', plugin: { classId: 'MAXIM', name: 'ZaMaximX2', vendor: 'Zam', category: 'dynamics' }, bypass: false, mix: 1, outputDb: 0, ...extra,
  });
  const withChains = (chains: Record<string, PluginChain>, extra: Partial<ExportChains> = {}) => {
    const stored: [string, PluginChain][] = [];
    const value: ExportChains = {
      chainOf: (key) => chains[key],
      bypassed: {},
      markers: [],
      snapshot: () => Promise.resolve({ s1: STATE }),
      store: (key, chain) => stored.push([key, chain]),
      ...extra,
    };
    return { value, stored };
  };
  const chainOf = (...pre: PluginSlot[]): PluginChain => ({ pre, dry: { levelDb: 0, mute: false, slots: [] }, lanes: [], post: [] });

  it('renders the stored render through the vocal chain with the live states, and keeps them in the mix', async () => {
    const chains = withChains({ vocal: chainOf(maxim()) });
    const { context, fake, actions } = setup({ chains: chains.value });
    await run({ effects: true }, context);
    expect(vi.mocked(fake.chainAudio).mock.calls[0]![0]).toBe('render-1');
    expect(vi.mocked(fake.chainAudio).mock.calls[0]![1].pre[0]).toMatchObject({ id: 's1', classId: 'MAXIM', state: STATE });
    expect(chains.stored.map(([key, chain]) => [key, chain.pre[0]!.state])).toEqual([['vocal', STATE]]);
    expect(fake.chainRender).not.toHaveBeenCalled();
    expect(phases(actions)).toContain('Rendering vocal chain…');
    // The offline mix takes the decoded chain render, not the raw render.
    expect(vi.mocked(fake.decode).mock.calls.map((call) => call[0].length)).toEqual([4, 4, 6]);
  });

  it.each([
    ['effects off', { effects: false }, chainOf(maxim()), {}],
    ['the only slot bypassed', { effects: true }, chainOf(maxim({ bypass: true })), {}],
    ['the whole chain bypassed', { effects: true }, chainOf(maxim()), { bypassed: { vocal: true } }],
    ['original vocal', { effects: true, vocal: 'original' as const }, chainOf(maxim()), {}],
  ])('uses no chain with %s', async (_name, options, chain, extra) => {
    const chains = withChains({ vocal: chain }, extra);
    const { context, fake } = setup({ chains: chains.value });
    await run(options, context);
    expect(fake.chainAudio).not.toHaveBeenCalled();
    expect(fake.chainRender).not.toHaveBeenCalled();
    expect(chains.stored).toEqual([]);
  });

  it('keeps the stored states when the snapshot fails, and renders a muted singer session through the chain', async () => {
    const chains = withChains({ vocal: chainOf(maxim({ state: STATE })) }, { snapshot: () => Promise.reject(new Error('gone')) });
    const { context, fake } = setup({ chains: chains.value, singers: [MUTED_SINGER] });
    await run({ effects: true }, context);
    expect(chains.stored).toEqual([]);
    expect(fake.chainAudio).not.toHaveBeenCalled();
    expect(vi.mocked(fake.chainRender).mock.calls[0]![0].pre[0]!.state).toBe(STATE);
    expect(vi.mocked(fake.chainRender).mock.calls[0]![2]).toBeUndefined();
  });

  it('renders the mix through the master chain after the offline mix and before encoding', async () => {
    const chains = withChains({ master: chainOf(maxim()) });
    const { context, fake, actions, calls } = setup({ chains: chains.value });
    await run({ effects: true, range: { startSeconds: 0.25, endSeconds: 0.75 } }, context);
    expect(phases(actions)).toContain('Rendering master chain…');
    expect(calls.indexOf('chainRender')).toBeGreaterThan(calls.indexOf('mix'));
    expect(calls.indexOf('encode')).toBeGreaterThan(calls.indexOf('chainRender'));
    expect(vi.mocked(fake.chainRender).mock.calls[0]![2]).toBeUndefined();
  });
});
