import { runInNewContext } from 'node:vm';
import { describe, expect, it, vi } from 'vitest';
import { backendUnavailable, type AppError, type FloatAudio } from '../../domain/audio';
import type { HarmonyInput, SingerInput } from '../../domain/export/inputs';
import { ExportJob, type ExportAction, type ExportJobContext, type ExportServices, type HeldAudio } from './exportJob';
import type { AudioSource, ExportSources, PreparedMix } from './offlineMix';
import { PLAIN_OPTIONS, type ExportOptions } from './formats';
import type { ExportTiming } from './timing';
import type { ExportChains } from './exportChains';
import type { PluginChain, PluginSlot } from '../../domain/chain';
import { createWorkGuard } from '../../store/work';
import { heldGuard } from '../../testing/work';
import { sumHarmonyBus } from '../../domain/harmony';

// The export's harmony bus is the one summed by playback's module; the spy lets a test see it used.
vi.mock('../../domain/harmony', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../../domain/harmony')>();
  return { ...actual, sumHarmonyBus: vi.fn(actual.sumHarmonyBus) };
});

const STATE = JSON.stringify({ classId: 'MAXIM', component: 'c2', controller: 'k2' });
const LEAD = { assetId: 'asset-1', fileName: 'take.final.wav', sampleRateHz: 44_100, durationSeconds: 1, renderId: 'render-1' };
const RESULT = { outputPath: '/out/take.wav', renderId: 'render-1' };
const MUTED_SINGER: SingerInput = {
  id: 'singer-1', name: 'Alto', mute: true, levelDb: 0, pan: 0, offsetSeconds: 0.5, durationSeconds: 1,
  analysisReady: true, renderCurrent: false, assetId: 'asset-2', renderId: null,
};
const CONVERTING: HarmonyInput = {
  id: 'h1', muted: false, levelDb: 0, pan: 0, voice: { status: 'ready', samples: new Float32Array(100), conversion: 'converting' },
};

/** The sources with copies of their channels. */
function copiedSources(sources: ExportSources): ExportSources {
  const copied = (source: AudioSource | null): AudioSource | null => {
    if (source === null) return null;
    const channels = Array.from({ length: source.numberOfChannels }, (_, c) => source.getChannelData(c).slice());
    return { numberOfChannels: source.numberOfChannels, length: source.length, sampleRate: source.sampleRate, getChannelData: (c) => channels[c]! };
  };
  return { ...sources, vocal: copied(sources.vocal)!, backing: copied(sources.backing), singers: copied(sources.singers) };
}

function setup(change: Partial<ExportJobContext> = {}, services: Partial<ExportServices> = {}) {
  const calls: string[] = [];
  const actions: ExportAction[] = [];
  const timings: (ExportTiming | null)[] = [];
  const guard = createWorkGuard();
  const busyDuring: boolean[] = [];
  const track = <T,>(name: string, value: T) => (...args: unknown[]) => {
    calls.push(name);
    busyDuring.push(guard.busy());
    void args;
    return Promise.resolve(value);
  };
  const decoded = { channels: [new Float32Array(44_100).fill(0.25)], sampleRate: 44_100 };
  // What each mix was given, as it was then: the job gives its own arrays back once mixed.
  const mixed: ExportSources[] = [];
  const ready = { take: vi.fn(() => null), end: vi.fn() };
  // Each mix context made ahead, with when it was made among the calls.
  const prepared: { made: PreparedMix; after: string[] }[] = [];
  const fake: ExportServices = {
    originalAudio: vi.fn(track('originalAudio', new Uint8Array(4))),
    correctedAudio: vi.fn(track('correctedAudio', new Uint8Array(4))),
    exportAudio: vi.fn(track('exportAudio', RESULT)),
    writeExport: vi.fn(track('writeExport', RESULT)),
    pickDestination: vi.fn(track('pickDestination', '/out/take.wav')),
    decode: vi.fn(track('decode', decoded)),
    mix: vi.fn((sources: ExportSources, ...rest: unknown[]) => {
      mixed.push(copiedSources(sources));
      return track('mix', { channels: [new Float32Array(4)], sampleRate: 44_100 })(sources, ...rest);
    }),
    prepareMix: vi.fn((frames: number, sampleRate: number, effects: boolean) => {
      const made: PreparedMix = { frames, sampleRate, effects, scope: {} as PreparedMix['scope'], context: Promise.resolve(null), close: vi.fn() };
      prepared.push({ made, after: [...calls] });
      return made;
    }),
    startEncoders: vi.fn(() => ready),
    encode: vi.fn(track('encode', new Uint8Array(8))),
    chainAudio: vi.fn(track('chainAudio', new Uint8Array(6))),
    chainRender: vi.fn(track('chainRender', new Uint8Array(7))),
    ...services,
  };
  let clock = 0;
  const context: ExportJobContext = {
    lead: LEAD, harmonies: [], singers: [], leadOffSpans: [],
    mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backing: null },
    guard, typedDestination: null, hasDialog: true, services: fake,
    dispatch: (action) => actions.push(action),
    setTiming: (timing) => timings.push(timing),
    pause: () => calls.push('pause'),
    now: () => (clock += 10),
    ...change,
  };
  return { context, fake, calls, actions, timings, guard, busyDuring, ready, mixed, prepared };
}

const run = (options: Partial<ExportOptions>, context: ExportJobContext) => ExportJob({ ...PLAIN_OPTIONS, ...options }, context);
const phases = (actions: ExportAction[]) => actions.flatMap((a) => (a.type === 'export/started' ? [a.phase] : [a.type]));

describe('ExportJob paths', () => {
  it('writes plain options through export_audio once, holding the busy ref from the dialog on', async () => {
    const { context, fake, calls, actions, timings, guard, busyDuring } = setup();
    await run({}, context);
    expect(calls).toEqual(['pickDestination', 'pause', 'exportAudio']);
    expect(fake.exportAudio).toHaveBeenCalledWith({ renderId: 'render-1', destinationPath: '/out/take.wav', format: 'wav' });
    expect(fake.pickDestination).toHaveBeenCalledWith({ defaultName: 'take.final-corrected.wav', filterName: '24-bit WAV', extension: 'wav' });
    expect(phases(actions)).toEqual(['Writing WAV…', 'export/succeeded']);
    expect(busyDuring).toEqual([true, true]);
    expect(guard.busy()).toBe(false);
    expect(timings.at(-1)?.finishedAt).toBeDefined();
  });

  it('takes the full path when a muted singer exists, laying the lead onto the session timeline', async () => {
    const { context, fake, calls, actions } = setup({ singers: [MUTED_SINGER] });
    await run({}, context);
    // The corrected vocal alone is handed on as it is: the recording is not read.
    expect(calls).toEqual(['pickDestination', 'pause', 'correctedAudio', 'decode', 'mix', 'encode', 'writeExport']);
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
    const { context, fake, actions, timings, guard } = setup({ harmonies: [CONVERTING] });
    await run({}, context);
    expect(fake.pickDestination).not.toHaveBeenCalled();
    expect(actions).toEqual([{ type: 'export/failed', error: {
      code: 'busy', operation: 'export_audio',
      message: 'Harmony voices are not ready. Wait for RVC, select Native after a failed conversion, or mute voices you want to leave out.',
    } }]);
    expect([timings, guard.busy()]).toEqual([[null], false]);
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
    const { context, calls, actions, guard } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(path)) });
    await run({ format }, context);
    expect(calls).toEqual([]);
    expect(actions).toEqual([{ type: 'export/failed', error: { code: 'invalid_input', operation: 'export_audio', message } }]);
    expect(guard.busy()).toBe(false);
  });

  it('does nothing at all when the dialog is cancelled, and releases the busy ref', async () => {
    const { context, calls, actions, timings, guard } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(null)) });
    await run({}, context);
    expect([calls, actions, timings, guard.busy()]).toEqual([[], [], [], false]);
  });

  it.each([
    ['without a lead', { lead: null }],
    ['while another operation holds the page', { guard: heldGuard() }],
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
    const { context, actions, timings, guard } = setup({}, { encode: vi.fn(encode), pickDestination: vi.fn(() => Promise.resolve('/out/take.mp3')) });
    await run({ format: 'mp3-128' }, context);
    expect(actions.at(-1)).toEqual({ type: 'export/failed', error });
    expect(timings.at(-1)?.steps.map((step) => [step.label, step.finishedAt !== undefined])).toEqual([
      ['Capturing plugin settings…', true], ['Loading and aligning audio…', true], ['Rendering vocal…', true], ['Encoding MP3…', true],
    ]);
    expect(guard.busy()).toBe(false);
  });

  // The page's own steps fail with errors of every kind: the mix's, raised in the offline render's
  // frame, are instances of that frame's constructors (WebKit's refusal of the mix processor's
  // module there was one), not of the page's `Error`. Each is named by its own text; only a
  // command that could not reach the back end says so.
  const frameError = (message: string, name: string): unknown => runInNewContext('Object.assign(new Error(message), { name })', { message, name });
  const pageFailure = (message: string): AppError => ({ code: 'invalid_input', operation: 'export_audio', message });
  const CROSS_ORIGIN = 'Cross-origin script load denied by Cross-Origin Resource Sharing policy.';
  it.each([
    ['decoding', { decode: vi.fn(() => Promise.reject(new DOMException('Decoding failed', 'EncodingError'))) }, pageFailure('Decoding failed')],
    ['mixing, in its frame', { mix: vi.fn(() => Promise.reject(frameError(CROSS_ORIGIN, 'AbortError'))) }, pageFailure(CROSS_ORIGIN)],
    ['encoding, in a frame', { encode: vi.fn(() => Promise.reject(frameError('Encoding failed.', 'Error'))) }, pageFailure('Encoding failed.')],
    ['reaching the back end', { correctedAudio: vi.fn(() => Promise.reject(backendUnavailable('corrected_audio'))) }, backendUnavailable('corrected_audio')],
  ])('a failure of %s is reported as what failed', async (_name, services, error) => {
    const { context, actions } = setup({}, services);
    await run({ effects: true }, context);
    expect(actions.at(-1)).toEqual({ type: 'export/failed', error });
  });

  // Workers started ahead of the mix are ended however the export goes; a taken one is ended by its job.
  it.each([
    ['encodes', {}, 'export/succeeded'],
    ['fails to encode', { encode: vi.fn(() => Promise.reject(new Error('Encoding failed.'))) }, 'export/failed'],
    ['fails before the encode', { mix: vi.fn(() => Promise.reject(new Error('The chosen range holds no audio.'))) }, 'export/failed'],
  ])('an MP3 export that %s starts its encoders with the capture and ends them', async (_name, services, outcome) => {
    const { context, fake, actions, ready } = setup({ singers: [{ ...MUTED_SINGER, mute: false, offsetSeconds: 2, durationSeconds: 1.5, renderCurrent: true }] },
      { pickDestination: vi.fn(() => Promise.resolve('/out/take.mp3')), ...services });
    await run({ format: 'mp3-320' }, context);
    expect(actions.at(-1)?.type).toBe(outcome);
    expect(fake.startEncoders).toHaveBeenCalledWith('mp3-320', 3.5);
    if (fake.encode !== undefined && vi.mocked(fake.encode).mock.calls.length > 0) expect(vi.mocked(fake.encode).mock.calls[0]![2]).toBe(ready);
    expect(ready.end).toHaveBeenCalledTimes(1);
  });

  // The mix's context is made ahead, for the vocal's frames cut to the range, and closed however
  // the export goes: on the vocal tracks' timeline (the 1.5 s session here) before any audio is
  // read, otherwise once the vocal (the 1 s file here) is read. A lone vocal without effects is
  // never rendered, so none is made.
  const READ = ['pickDestination', 'pause', 'correctedAudio', 'decode'];
  it.each([
    ['with effects', {}, { effects: true }, {}, 'export/succeeded', [66_150, 44_100, true], 2],
    ['with a range', {}, { effects: true, range: { startSeconds: 0.25, endSeconds: 0.5 } }, {}, 'export/succeeded', [11_025, 44_100, true], 2],
    ['whose mix fails', {}, { effects: true }, { mix: vi.fn(() => Promise.reject(new Error('The chosen range holds no audio.'))) }, 'export/failed', [66_150, 44_100, true], 2],
    ['whose encode fails', {}, { effects: true }, { encode: vi.fn(() => Promise.reject(new Error('Encoding failed.'))) }, 'export/failed', [66_150, 44_100, true], 2],
    ['off the timeline', { singers: [] }, { effects: true }, {}, 'export/succeeded', [44_100, 44_100, true], 'decode'],
    ['of a lone vocal without effects', {}, {}, {}, 'export/succeeded', null, 0],
  ])('an export %s makes its mix context ahead and closes it', async (_name, change, options, services, outcome, shape, madeAfter) => {
    const { context, fake, actions, prepared } = setup({ singers: [MUTED_SINGER], ...change }, services);
    await run(options, context);
    expect(actions.at(-1)?.type).toBe(outcome);
    expect(prepared.map(({ made }) => [made.frames, made.sampleRate, made.effects])).toEqual(shape === null ? [] : [shape]);
    for (const { made, after } of prepared) {
      if (madeAfter === 'decode') expect([after.includes('correctedAudio'), after.includes('mix'), after.at(-1)]).toEqual([true, false, 'decode']);
      else expect(after).toEqual(READ.slice(0, madeAfter as number));
      expect(made.close).toHaveBeenCalled();
      if (vi.mocked(fake.mix).mock.calls.length > 0) expect(vi.mocked(fake.mix).mock.calls[0]![2]).toBe(made);
    }
  });

  it('starts no encoder when the save dialog is cancelled', async () => {
    const { context, fake } = setup({}, { pickDestination: vi.fn(() => Promise.resolve(null)) });
    await run({ format: 'mp3-320' }, context);
    expect(fake.startEncoders).not.toHaveBeenCalled();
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

describe('ExportJob voices and their chains', () => {
  const RATE = 44_100;
  // Every body names what it holds in its first byte; the fake decoder turns that into a steady
  // signal, so each buffer that reaches a chain or the mix can be told apart by its level.
  const LEVELS: Record<number, number> = { 1: 0.1, 2: 0.1, 3: 0.2, 4: 0.1, 5: 0.1, 9: 0.05 };
  const body = (tag: number) => new Uint8Array([tag, 0, 0, 0]);
  const steady = (level: number, count: number) =>
    Array.from({ length: count }, () => new Float32Array(RATE).fill(level));
  const tagged = (): Partial<ExportServices> => ({
    originalAudio: vi.fn((assetId: string) => Promise.resolve(body(assetId === 'asset-1' ? 1 : 4))),
    correctedAudio: vi.fn((renderId: string) => Promise.resolve(body(renderId === 'render-1' ? 2 : 5))),
    // A chain's render comes back as a stereo file of its own level.
    chainRender: vi.fn(() => Promise.resolve(body(9))),
    decode: vi.fn((bytes: Uint8Array) => Promise.resolve({ channels: steady(LEVELS[bytes[0]!]!, bytes[0] === 9 ? 2 : 1), sampleRate: RATE })),
  });
  const harmony = (id: string, extra: Partial<HarmonyInput> = {}): HarmonyInput => ({
    id, muted: false, levelDb: 0, pan: 0, voice: { status: 'ready', samples: new Float32Array(RATE).fill(0.1), conversion: null }, ...extra,
  });
  const singer = (id: string, extra: Partial<SingerInput> = {}): SingerInput => ({
    ...MUTED_SINGER, id, name: `Singer ${id}`, mute: false, offsetSeconds: 0, analysisReady: false, ...extra,
  });
  const MARKERS = [{ id: 'm1', label: 'Chorus', seconds: 0.5 }];
  /** A chain named by its one slot's id, keyed or not, with a section level that shows its origin. */
  const chainFor = (key: string, extra: Partial<PluginChain> = {}, sidechain = true): PluginChain => ({
    pre: [{ id: key.replace(':', '-'), plugin: { classId: 'MAXIM', name: 'ZaMaximX2', vendor: 'Zam', category: 'dynamics' }, bypass: false, mix: 1, outputDb: 0, sidechain }],
    dry: { levelDb: 0, mute: false, slots: [] },
    lanes: [{
      id: 'l1', name: 'Lane', color: 'blue', sendDb: 0, returnDb: 0, mute: false, solo: false, slots: [],
      sections: { on: true, target: 'send', levels: [{ markerId: 'm1', db: -6 }] },
    }],
    post: [],
    ...extra,
  });
  const chainsOf = (stored: Record<string, PluginChain>) => {
    const snapshots: string[] = [];
    const value: ExportChains = {
      chainOf: (key) => stored[key],
      bypassed: {},
      markers: MARKERS,
      snapshot: (key) => {
        snapshots.push(key);
        return Promise.resolve(null);
      },
      store: () => {},
    };
    return { value, snapshots };
  };
  const everyChain = new Proxy({} as Record<string, PluginChain>, { get: (_target, key) => chainFor(String(key)) });
  const wavSample = (audio: FloatAudio | undefined) => (audio === undefined ? null : Math.round(Math.fround(audio.channels[0]![0]!) * 1e4) / 1e4);
  const wavChannels = (audio: FloatAudio) => Math.min(Math.max(audio.channels.length, 1), 2);
  const renders = (fake: ExportServices) =>
    vi.mocked(fake.chainRender).mock.calls.map(([spec, audio, sidechain]) => ({
      chain: spec.pre[0]!.id,
      audio: [wavChannels(audio), wavSample(audio)],
      key: wavSample(sidechain),
      origin: 0.5 - spec.lanes[0]!.sections!.points[0]![0],
    }));

  const VOICES = { harmonies: [harmony('h1'), harmony('h2')], singers: [singer('s1'), singer('s2', { mute: true })] };
  it.each([
    ['corrected vocal', {}, VOICES, ['master', 'vocal', 'harmonies', 'harmony:h1', 'harmony:h2', 'singer:s1']],
    ['with the instrumental', { instrumental: true }, VOICES,
      ['master', 'vocal', 'instrumental', 'harmonies', 'harmony:h1', 'harmony:h2', 'singer:s1']],
    ['original vocal', { vocal: 'original' as const }, VOICES, ['master', 'singer:s1']],
    ['harmonies muted', {}, { ...VOICES, harmonies: [harmony('h1', { muted: true }), harmony('h2', { muted: true })] },
      ['master', 'vocal', 'singer:s1']],
    ['singers muted', {}, { ...VOICES, singers: [singer('s1', { mute: true })] },
      ['master', 'vocal', 'harmonies', 'harmony:h1', 'harmony:h2']],
  ])('captures the chains of %s in order', async (_name, options, voices, keys) => {
    const chains = chainsOf(everyChain);
    const { context, actions } = setup(
      { ...voices, chains: chains.value, mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backing: body(3) } },
      tagged(),
    );
    await run({ effects: true, ...options }, context);
    expect(chains.snapshots).toEqual(keys);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
  });

  it.each([
    ['keyed, hears the vocal mix', true, 0.1],
    ['not keyed, hears nothing', false, null],
  ])('renders the instrumental through its chain: %s', async (_name, sidechain, key) => {
    const chains = chainsOf({ instrumental: chainFor('instrumental', {}, sidechain) });
    const { context, fake, actions } = setup(
      { chains: chains.value, mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backing: body(3) } },
      tagged(),
    );
    await run({ effects: true, instrumental: true }, context);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
    expect(renders(fake).filter(({ chain }) => chain === 'instrumental').map((render) => render.key)).toEqual([key]);
  });

  it('keeps the live states of voice chains in the mix under their own keys and renders with them', async () => {
    const stored: [string, string | undefined][] = [];
    const chains = chainsOf(everyChain);
    const value: ExportChains = {
      ...chains.value,
      snapshot: (key) => Promise.resolve({ [key.replace(':', '-')]: STATE }),
      store: (key, chain) => stored.push([key, chain.pre[0]!.state]),
    };
    const { context, fake } = setup({ harmonies: [harmony('h1')], singers: [singer('s1')], chains: value }, tagged());
    await run({ vocal: 'original', effects: true }, context);
    await run({ effects: true }, setup({ harmonies: [harmony('h1')], singers: [singer('s1')], chains: value }, tagged()).context);
    expect(stored).toEqual([
      ['master', STATE], ['singer:s1', STATE],
      ['master', STATE], ['vocal', STATE], ['harmonies', STATE], ['harmony:h1', STATE], ['singer:s1', STATE],
    ]);
    expect(vi.mocked(fake.chainRender).mock.calls.map(([spec]) => [spec.pre[0]!.id, spec.pre[0]!.state])).toEqual([
      ['singer-s1', STATE], ['master', STATE],
    ]);
  });

  it('renders each singer and harmony voice through its own chain with its key, timed from the start', async () => {
    const chains = chainsOf({
      vocal: chainFor('vocal', {}, false),
      'singer:s1': chainFor('singer:s1', { sidechainSource: 'instrumental' }),
      'harmony:h1': chainFor('harmony:h1'),
      harmonies: chainFor('harmonies', { sidechainSource: 'instrumental' }),
      master: chainFor('master', {}, false),
    });
    const { context, fake, actions, mixed } = setup(
      { ...VOICES, chains: chains.value, mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, backing: body(3) } },
      tagged(),
    );
    await run({ effects: true, range: { startSeconds: 0.25, endSeconds: 0.75 } }, context);
    expect(phases(actions)).toEqual([
      'Capturing plugin settings…', 'Loading and aligning audio…', 'Rendering Singer s1 effects…', 'Rendering vocal chain…',
      'Rendering 2 harmony voices…', 'Rendering harmony bus chain…', 'Rendering vocal…', 'Rendering master chain…',
      'Encoding WAV…', 'Saving file…', 'export/succeeded',
    ]);
    // The lead key is the lead at its gain (0.1), the backing key the backing at its gain (0.2 × 0.15);
    // a singer goes in panned to the centre, a harmony voice panned and not yet at its level.
    expect(renders(fake)).toEqual([
      { chain: 'singer-s1', audio: [2, 0.0707], key: 0.03, origin: 0 },
      { chain: 'harmony-h1', audio: [2, 0.0707], key: 0.1, origin: 0 },
      { chain: 'vocal', audio: [1, 0.1], key: null, origin: 0 },
      // The bus: h1 through its chain (0.05) plus h2 as it is (0.0707).
      { chain: 'harmonies', audio: [2, 0.1207], key: 0.03, origin: 0 },
      { chain: 'master', audio: [1, 0], key: null, origin: 0.25 },
    ]);
    // The vocal chain's render (0.05 a side) takes the processed bus (0.05) in place.
    expect([0, 1].map((c) => Math.round(mixed[0]!.vocal.getChannelData(c)[0]! * 1e4) / 1e4)).toEqual([0.1, 0.1]);
    const vocal = vi.mocked(fake.mix).mock.calls[0]![0].vocal;
    const decoded = await Promise.all(vi.mocked(fake.decode).mock.results.map((result) => result.value as Promise<{ channels: Float32Array[] }>));
    expect(decoded.some(({ channels }) => channels[0] === vocal.getChannelData(0) && channels[1] === vocal.getChannelData(1))).toBe(true);
    // Only copies made for one render are handed over to it; the lead stays the page's own.
    expect(vi.mocked(fake.chainRender).mock.calls.map(([spec, , , handedOver]) => [spec.pre[0]!.id, handedOver === true])).toEqual([
      ['singer-s1', true], ['harmony-h1', true], ['vocal', false], ['harmonies', true], ['master', true],
    ]);
  });

  it('gives back each chain render once it is mixed in, after the mix has heard it', async () => {
    const chains = chainsOf({ vocal: chainFor('vocal', {}, false), 'singer:s1': chainFor('singer:s1', {}, false), harmonies: chainFor('harmonies', {}, false) });
    const { context, fake, actions, mixed } = setup({ harmonies: [harmony('h1')], singers: [singer('s1')], chains: chains.value }, tagged());
    await run({ effects: true }, context);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
    const decoded = await Promise.all(vi.mocked(fake.decode).mock.results.map((result) => result.value as Promise<{ channels: Float32Array[] }>));
    // The three renders are the stereo files; the lead and the singer's recording are mono, and kept.
    const renders = decoded.filter(({ channels }) => channels.length === 2);
    expect(renders.map(({ channels }) => channels.map((channel) => channel.length))).toEqual([[0, 0], [0, 0], [0, 0]]);
    expect(decoded.filter(({ channels }) => channels.length === 1).every(({ channels }) => channels[0]!.length === RATE)).toBe(true);
    // The vocal chain's render with the bus's on it, as the mix had it.
    expect([0, 1].map((c) => Math.round(mixed[0]!.vocal.getChannelData(c)[0]! * 1e4) / 1e4)).toEqual([0.1, 0.1]);
  });

  it('hands the mix the singer bus and the lead with the processed harmony bus', async () => {
    const chains = chainsOf({ 'singer:s1': chainFor('singer:s1', {}, false), 'harmony:h1': chainFor('harmony:h1', {}, false) });
    const { context, mixed } = setup(
      { harmonies: [harmony('h1', { levelDb: -6 }), harmony('h2', { pan: -1 })], singers: [singer('s1', { levelDb: -6 })], chains: chains.value },
      tagged(),
    );
    await run({ effects: true }, context);
    const sources = mixed[0]!;
    const first = (source: { numberOfChannels: number; getChannelData(channel: number): Float32Array } | null) =>
      source === null ? null : Array.from({ length: source.numberOfChannels }, (_, c) => Math.round(source.getChannelData(c)[0]! * 1e4) / 1e4);
    const half = 10 ** (-6 / 20);
    // Lead 0.1; h1's chain gives 0.05 a side at −6 dB; h2 is hard left at 0.1.
    expect(first(sources.vocal)).toEqual([Math.round((0.1 + 0.05 * half + 0.1) * 1e4) / 1e4, Math.round((0.1 + 0.05 * half) * 1e4) / 1e4]);
    expect(first(sources.singers)).toEqual([0.0251, 0.0251]);
    expect(sources.singerPeak).toBeCloseTo(0.1 * half, 6);
    // The vocal's peak counts the raw harmony voices beside the lead: 0.1 + 0.1 × 0.7071 × half + 0.1.
    expect(sources.vocalPeak).toBeCloseTo(0.1 + 0.1 * Math.SQRT1_2 * half + 0.1, 5);
  });

  it('sums the harmony voices through the shared harmony bus, each with its own chain and the bus chain', async () => {
    const chains = chainsOf({ 'harmony:h1': chainFor('harmony:h1', {}, false), harmonies: chainFor('harmonies', {}, false) });
    const { context, fake } = setup({ harmonies: [harmony('h1', { levelDb: -6 }), harmony('h2', { pan: -1 })], chains: chains.value }, tagged());
    vi.mocked(sumHarmonyBus).mockClear();
    await run({ effects: true }, context);
    const [length, voices, busChain] = vi.mocked(sumHarmonyBus).mock.calls[0]!;
    expect([length, voices.map((voice) => [voice.pan, Math.round(voice.gain * 1e4) / 1e4, voice.chain !== undefined]), typeof busChain]).toEqual([
      RATE, [[0, 0.5012, true], [-1, 1, false]], 'function',
    ]);
    expect(renders(fake).map((entry) => entry.chain)).toEqual(['harmony-h1', 'harmonies']);
  });

  it('starts the singer, harmony and vocal renders together and still shows and reports them in their order', async () => {
    const chains = chainsOf({
      vocal: chainFor('vocal', {}, false),
      'singer:s1': chainFor('singer:s1', {}, false),
      'harmony:h1': chainFor('harmony:h1', {}, false),
      harmonies: chainFor('harmonies', {}, false),
    });
    const pending = new Map<string, { resolve: (bytes: Uint8Array) => void; reject: (error: unknown) => void }>();
    const chainRender = vi.fn((spec: { pre: { id: string }[] }) => new Promise<Uint8Array>((resolve, reject) => pending.set(spec.pre[0]!.id, { resolve, reject })));
    const chainAudio = vi.fn(() => new Promise<Uint8Array>((resolve, reject) => pending.set('vocal', { resolve, reject })));
    // The run does its song-length sums in slices, each in a task of its own.
    const settle = async () => {
      for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setTimeout(resolve, 0));
    };
    const error = (id: string) => ({ code: 'internal' as const, operation: 'vst3_chain_render', message: `${id} failed.` });

    // The harmony voice fails first and the singer later: the singer's failure is the one reported.
    const failing = setup({ ...VOICES, chains: chains.value }, { ...tagged(), chainRender, chainAudio });
    const failed = run({ effects: true }, failing.context);
    await settle();
    expect([...pending.keys()]).toEqual(['singer-s1', 'harmony-h1', 'vocal']);
    pending.get('harmony-h1')!.reject(error('harmony-h1'));
    await settle();
    pending.get('singer-s1')!.reject(error('singer-s1'));
    await failed;
    expect(failing.actions.at(-1)).toEqual({ type: 'export/failed', error: error('singer-s1') });
    expect(phases(failing.actions)).not.toContain('Rendering vocal chain…');

    // Renders answered in reverse: the steps keep their order and the mix waits for all of them.
    pending.clear();
    const { context, actions, fake } = setup({ ...VOICES, chains: chains.value }, { ...tagged(), chainRender, chainAudio });
    const done = run({ effects: true }, context);
    await settle();
    pending.get('harmony-h1')!.resolve(body(9));
    await settle();
    expect([...pending.keys()]).toEqual(['singer-s1', 'harmony-h1', 'vocal', 'harmonies']);
    for (const id of ['harmonies', 'vocal', 'singer-s1']) {
      expect(fake.mix).not.toHaveBeenCalled();
      pending.get(id)!.resolve(body(9));
      await settle();
    }
    await done;
    expect(phases(actions).slice(2, 6)).toEqual([
      'Rendering Singer s1 effects…', 'Rendering vocal chain…', 'Rendering 2 harmony voices…', 'Rendering harmony bus chain…',
    ]);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
  });

  it.each([
    ['the bus chain only', { harmonies: chainFor('harmonies', {}, false) }, ['singer-s1', 'harmonies', 'vocal']],
    ['no harmony chain', {}, ['singer-s1', 'vocal']],
  ])('sends the vocal chain\'s render after the harmony voices\' first one, with %s', async (_name, harmonyChains, order) => {
    const chains = chainsOf({ vocal: chainFor('vocal', {}, false), 'singer:s1': chainFor('singer:s1', {}, false), ...harmonyChains });
    const { context, fake, actions } = setup({ ...VOICES, chains: chains.value }, tagged());
    await run({ effects: true }, context);
    expect(renders(fake).map((render) => render.chain)).toEqual(order);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
  });

  it.each([
    ['a singer chain', 'singer-s1'],
    ['a harmony voice chain', 'harmony-h2'],
    ['the harmony bus chain', 'harmonies'],
  ])('fails with the back end\'s message when %s fails, writing nothing', async (_name, failing) => {
    const error = { code: 'internal' as const, operation: 'vst3_chain_render', message: 'ZaMaximX2 could not process the audio.' };
    const chains = chainsOf(everyChain);
    const { context, fake, actions, guard } = setup({ ...VOICES, chains: chains.value }, {
      ...tagged(),
      chainRender: vi.fn((spec) => (spec.pre[0]!.id === failing ? Promise.reject(error) : Promise.resolve(body(9)))),
    });
    await run({ effects: true }, context);
    expect(actions.at(-1)).toEqual({ type: 'export/failed', error });
    expect([vi.mocked(fake.mix).mock.calls.length, vi.mocked(fake.writeExport).mock.calls.length, guard.busy()]).toEqual([0, 0, false]);
  });
});

describe('ExportJob with the audio the page holds', () => {
  const RATE = 44_100;
  // Each file's samples follow from its first byte, so every source can be told from the others.
  const body = (tag: number) => new Uint8Array([tag, 0, 0, 0]);
  const samples = (tag: number, channels: number) =>
    Array.from({ length: channels }, (_, c) => Float32Array.from({ length: RATE - tag * 7 }, (_, i) => (((i * (tag + c)) % 101) - 50) / (60 + tag)));
  const decodeTagged = (bytes: Uint8Array) => ({ channels: samples(bytes[0]!, bytes[0] === 8 ? 2 : 1), sampleRate: RATE });
  const BACKING = body(8);
  /** The files' bytes and their decoding; each read is noted in `reads`. */
  const fetching = (reads: string[]): Partial<ExportServices> => ({
    originalAudio: (assetId: string) => (reads.push(assetId), Promise.resolve(body(assetId === 'asset-1' ? 1 : 3))),
    correctedAudio: (renderId: string) => (reads.push(renderId), Promise.resolve(body(renderId === 'render-1' ? 2 : 4))),
    decode: (bytes: Uint8Array) => (reads.push(`decode ${bytes[0]}`), Promise.resolve(decodeTagged(bytes))),
  });
  const SINGERS: SingerInput[] = [
    { ...MUTED_SINGER, id: 's1', mute: false, offsetSeconds: 0.5, analysisReady: true, renderCurrent: true, renderId: 'render-s1' },
    { ...MUTED_SINGER, id: 's2', mute: false, offsetSeconds: -0.25, analysisReady: false },
  ];
  const SONG_FRAMES = Math.ceil(1.5 * RATE);
  const padded = (channels: Float32Array[], frames: number) =>
    channels.map((channel) => {
      const out = new Float32Array(frames);
      out.set(channel.subarray(0, frames));
      return out;
    });
  const peak = (channels: readonly Float32Array[]) => Math.max(...channels.map((channel) => channel.reduce((top, x) => Math.max(top, Math.abs(x)), 0)));
  /** What the page would hold: the lead padded to `leadFrames`, the singers and the backing as decoded. */
  const pageHolds = (leadFrames: number): HeldAudio => ({
    lead: (kind, id) => padded(decodeTagged(body(kind === 'original' ? (id === 'asset-1' ? 1 : 0) : id === 'render-1' ? 2 : 0)).channels, leadFrames),
    singer: (trackId, audioId) => {
      const tag = { 'render-s1': 4, 'asset-2': 3 }[audioId];
      if (tag === undefined || !SINGERS.some((entry) => entry.id === trackId)) return null;
      const channels = decodeTagged(body(tag)).channels;
      return { channels, peak: peak(channels) };
    },
    backing: (bytes) => (bytes === BACKING ? decodeTagged(BACKING).channels : null),
  });
  const exported = async (held: HeldAudio | undefined, options: Partial<ExportOptions> = { instrumental: true }) => {
    const reads: string[] = [];
    const { context, mixed } = setup(
      { singers: SINGERS, held, mix: { vocalLevel: 0.9, backingLevel: 0.6, offset: 0.1, backing: BACKING } },
      fetching(reads),
    );
    await run(options, context);
    const sources = mixed[0]!;
    const all = (source: { numberOfChannels: number; getChannelData(channel: number): Float32Array } | null) =>
      source === null ? null : Array.from({ length: source.numberOfChannels }, (_, c) => Array.from(source.getChannelData(c)));
    const { vocal, backing, singers, effects: _effects, ...levels } = sources;
    return { reads, mixed: { vocal: all(vocal), backing: all(backing), singers: all(singers), levels } };
  };

  it('mixes exactly what fetching and decoding give, without reading what it holds', async () => {
    const fetched = await exported(undefined);
    // The lead's recording and render are fetched together, then read as each arrives.
    expect(fetched.reads).toEqual(['asset-1', 'render-1', 'decode 1', 'decode 2', 'render-s1', 'decode 4', 'asset-2', 'decode 3', 'decode 8']);
    const kept = await exported(pageHolds(SONG_FRAMES));
    expect(kept.reads).toEqual([]);
    expect(kept.mixed).toEqual(fetched.mixed);
  });

  // The recording is read for the original vocal, and for the levels of whatever the vocal is
  // mixed with; the corrected vocal alone goes out as rendered.
  it.each<[string, Partial<ExportOptions>, SingerInput[], string[]]>([
    ['the corrected vocal alone', { format: 'wav16' }, [], ['render-1', 'decode 2']],
    ['the corrected vocal with effects', { effects: true }, [], ['asset-1', 'render-1', 'decode 1', 'decode 2', 'decode 8']],
    ['the corrected vocal with the instrumental', { instrumental: true }, [], ['asset-1', 'render-1', 'decode 1', 'decode 2', 'decode 8']],
    ['the corrected vocal with a singer', {}, [SINGERS[1]!], ['asset-1', 'render-1', 'decode 1', 'decode 2', 'asset-2', 'decode 3']],
    ['the original vocal alone', { vocal: 'original' }, [], ['asset-1', 'decode 1']],
  ])('reads the lead for %s', async (_name, options, singers, reads) => {
    const read: string[] = [];
    const { context, fake } = setup({ singers, mix: { vocalLevel: 0.9, backingLevel: 0.6, offset: 0.1, backing: BACKING } }, fetching(read));
    await run(options, context);
    expect(read).toEqual(reads);
    const sources = vi.mocked(fake.mix).mock.calls[0]![0];
    const lead = decodeTagged(body(options.vocal === 'original' ? 1 : 2)).channels;
    // Without the recording, the vocal's own peak is the one counted.
    expect(sources.vocalPeak).toBe(reads.includes('asset-1') ? Math.max(peak(decodeTagged(body(1)).channels), peak(lead)) : peak(lead));
  });

  it('gives back the copies it made for the mix, and leaves the audio the page holds as it was', async () => {
    const holds = pageHolds(SONG_FRAMES);
    const lead = { original: holds.lead('original', 'asset-1', RATE)!, corrected: holds.lead('corrected', 'render-1', RATE)! };
    const singers = new Map(SINGERS.map((entry) => [entry.renderId ?? entry.assetId!, holds.singer(entry.id, entry.renderId ?? entry.assetId!, RATE)!]));
    const backing = holds.backing(BACKING, RATE)!;
    const voice = Float32Array.from({ length: SONG_FRAMES }, (_, i) => Math.sin(i / 40) / 4);
    const held: HeldAudio = {
      lead: (kind, id) => (kind === 'original' ? (id === 'asset-1' ? lead.original : null) : id === 'render-1' ? lead.corrected : null),
      singer: (_trackId, audioId) => singers.get(audioId) ?? null,
      backing: (bytes) => (bytes === BACKING ? backing : null),
    };
    const kept = [...lead.original, ...lead.corrected, ...[...singers.values()].flatMap((entry) => entry.channels), ...backing, voice];
    const before = kept.map((array) => Array.from(array));
    let mixed: Parameters<ExportServices['mix']>[0] | null = null;
    const { context, actions } = setup(
      {
        singers: SINGERS, held, harmonies: [{ id: 'h1', muted: false, levelDb: 0, pan: -0.5, voice: { status: 'ready', samples: voice, conversion: null } }],
        mix: { vocalLevel: 0.9, backingLevel: 0.6, offset: 0.1, backing: BACKING },
      },
      { ...fetching([]), mix: (sources) => ((mixed = sources), Promise.resolve({ channels: [new Float32Array(4)], sampleRate: RATE })) },
    );
    await run({ instrumental: true }, context);
    expect(actions.at(-1)?.type).toBe('export/succeeded');
    expect(kept.map((array) => Array.from(array))).toEqual(before);
    // The lead with the harmony bus, the singer bus and the backing laid on the song were the export's own.
    const sources = mixed!;
    const lengths = [sources.vocal, sources.singers!, sources.backing!].map((source) => Array.from({ length: source.numberOfChannels }, (_, c) => source.getChannelData(c).length));
    expect(lengths).toEqual([[0, 0], [0, 0], [0, 0]]);
  });

  // Without singers the lead's own file counts: the recording's frames, which its render keeps, and
  // the page holds each padded to the song's length, those frames rounded up.
  describe('without singers', () => {
    const OWN = RATE - 20;
    const lead = { ...LEAD, durationSeconds: OWN / RATE };
    const cutToOwn = (channels: Float32Array[]) => channels.map((channel) => channel.slice(0, OWN));
    const files = (reads: string[]): Partial<ExportServices> => {
      const fetched = fetching(reads);
      return {
        ...fetched,
        decode: async (bytes, rate) => {
          const decoded = await fetched.decode!(bytes, rate);
          return bytes[0] === BACKING[0] ? decoded : { ...decoded, channels: cutToOwn(decoded.channels) };
        },
      };
    };
    const holds: HeldAudio = {
      lead: (kind, id) => {
        const tag = kind === 'original' ? (id === 'asset-1' ? 1 : null) : id === 'render-1' ? 2 : null;
        return tag === null ? null : padded(cutToOwn(decodeTagged(body(tag)).channels), Math.ceil(lead.durationSeconds * RATE));
      },
      singer: () => null,
      backing: (bytes) => (bytes === BACKING ? decodeTagged(BACKING).channels : null),
    };
    const exportedAlone = async (held: HeldAudio | undefined, options: Partial<ExportOptions>, renderId = 'render-1') => {
      const reads: string[] = [];
      const { context, mixed } = setup({ lead: { ...lead, renderId }, held, mix: { vocalLevel: 0.9, backingLevel: 0.6, offset: 0.1, backing: BACKING } }, files(reads));
      await run(options, context);
      const { vocal, backing, singers: _singers, effects: _effects, ...levels } = mixed[0]!;
      const all = (source: AudioSource | null) => (source === null ? null : Array.from({ length: source.numberOfChannels }, (_, c) => Array.from(source.getChannelData(c))));
      return { reads, mixed: { vocal: all(vocal), backing: all(backing), levels } };
    };

    it.each<[string, Partial<ExportOptions>, string, string[]]>([
      ['the corrected vocal alone', { format: 'wav16' }, 'render-1', []],
      ['the original vocal alone', { vocal: 'original', format: 'wav16' }, 'render-1', []],
      ['the corrected vocal with the instrumental', { instrumental: true }, 'render-1', []],
      // The page still holds the render before: the current one is read.
      ['a render the page does not hold yet', { format: 'wav16' }, 'render-2', ['render-2', 'decode 4']],
    ])('mixes %s from what the page holds as the files give it', async (_name, options, renderId, reads) => {
      const fetched = await exportedAlone(undefined, options, renderId);
      const kept = await exportedAlone(holds, options, renderId);
      expect(kept.reads).toEqual(reads);
      expect(kept.mixed).toEqual(fetched.mixed);
      expect(kept.mixed.vocal![0]).toHaveLength(renderId === 'render-1' ? OWN : RATE - 28);
    });
  });

  it.each([
    ['a lead of another length than the song', pageHolds(SONG_FRAMES - 1), ['asset-1', 'render-1', 'decode 1', 'decode 2']],
    ['nothing held', { lead: () => null, singer: () => null, backing: () => null } as HeldAudio,
      ['asset-1', 'render-1', 'decode 1', 'decode 2', 'render-s1', 'decode 4', 'asset-2', 'decode 3', 'decode 8']],
  ])('reads the files again for %s, with the same result', async (_name, held, reads) => {
    const fetched = await exported(undefined);
    const kept = await exported(held);
    expect(kept.reads).toEqual(reads);
    expect(kept.mixed).toEqual(fetched.mixed);
  });
});
