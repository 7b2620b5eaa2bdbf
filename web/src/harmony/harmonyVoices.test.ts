import { describe, expect, it } from 'vitest';
import { tuningSettings } from '../testing/records';
import { DAMAGED_WAVS } from '../testing/damagedWav';
import { DAMAGED_WAV_HEADER } from '../domain/audio/wavSamples';
import { bytesForWebview } from '../song/webviewDecode';
import type { SongChord } from '../domain/audio';
import { rvcStatusText } from '../domain/voice/voiceStatus';
import type { ConversionEntry } from '../domain/voice';
import type { RegionHints, RvcProgress } from '../shell/records';
import { createConversionQueue } from './conversionQueue';
import { inOneGo, type FrameSlicer } from '../domain/audio/frameSlicer';
import { SONG_START_SECTION, newHarmonyTrack, newImportedHarmonyTrack, type HarmonyTrack } from '../domain/harmony/model';
import type { HarmonyInput, LeadFile } from '../domain/harmony/voiceKeys';
import {
  RVC_SETUP_NEEDED,
  UNDECODABLE,
  createHarmonyVoices,
  type HarmonyRendererInputs,
  type HarmonyServices,
  type HarmonyVoice,
} from './harmonyVoices';

const RATE = 100;
const LENGTH = 300;

const SETTINGS = tuningSettings();

const CHORDS: SongChord[] = [{ start: 0, end: 2, root: 0, quality: 'maj', confidence: 1 }];

interface Call {
  command: string;
  argument: unknown;
  resolve: (bytes: Uint8Array) => void;
  reject: (failure: unknown) => void;
}

/** Audio bytes the fake decoder reads back as the samples they were made from. */
function audioBytes(samples: Float32Array): Uint8Array {
  return new Uint8Array(samples.slice().buffer);
}

function filled(length: number, value: number): Float32Array {
  return new Float32Array(length).fill(value);
}

/** A buffer maker that copies the samples it is given, as an audio buffer does, and keeps each copy. */
function copyingBuffers() {
  const made: Float32Array[] = [];
  const makeBuffer = (samples: Float32Array, sampleRate: number) => {
    const own = samples.slice();
    made.push(own);
    return { length: own.length, sampleRate, getChannelData: () => own } as unknown as AudioBuffer;
  };
  return { made, makeBuffer };
}

function harness(
  conversions?: HarmonyServices['conversions'],
  makeBuffer: HarmonyServices['makeBuffer'] = () => null,
  slices: FrameSlicer = inOneGo,
  blankBuffer?: HarmonyServices['blankBuffer'],
) {
  const calls: Call[] = [];
  let changes = 0;
  // The conversion jobs the voices handed out last are waiting for, by job key.
  let jobs: ReadonlyMap<string, ConversionEntry> = new Map();
  const call = (command: string, argument: unknown) =>
    new Promise<Uint8Array>((resolve, reject) => calls.push({ command, argument, resolve, reject }));
  const services: HarmonyServices = {
    renderHarmony: (request, onStats) => {
      const reply = call('render_harmony', request);
      void reply.then(() => {}, () => {});
      onStats({ sections: 1, reusedSections: 0, processedSeconds: 3, sourceKey: 'k', cacheHit: false });
      return reply;
    },
    harmonyFileAudio: (fileId) => call('harmony_file_audio', fileId),
    alignImportedHarmony: (request) => call('render_imported_harmony', request),
    decode: async (bytes) => {
      if (bytes.length === 0) throw new Error('not audio');
      // What every decode hands the webview, which refuses a damaged WAV header first.
      await bytesForWebview(bytes);
      return [new Float32Array(bytes.slice().buffer)];
    },
    makeBuffer,
    blankBuffer,
    slices,
    conversions: conversions && {
      ...conversions,
      reconcile: (wanted) => {
        jobs = wanted;
        conversions.reconcile?.(wanted);
      },
    },
  };
  const voices = createHarmonyVoices(services, () => {
    changes += 1;
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    calls,
    voices,
    /** The voices once the audio of what they were handed out with is made. */
    async ready(state: HarmonyRendererInputs) {
      voices.voices(state);
      await settle();
      return voices.voices(state);
    },
    changes: () => changes,
    jobs: () => jobs,
    /** Answers the oldest unanswered call with these samples, then lets the next one start. */
    async answer(samples: Float32Array) {
      const open = calls.find((entry) => !(entry as { done?: boolean }).done)!;
      (open as { done?: boolean }).done = true;
      open.resolve(audioBytes(samples));
      await settle();
      return open;
    },
    async fail(failure: unknown) {
      const open = calls.find((entry) => !(entry as { done?: boolean }).done)!;
      (open as { done?: boolean }).done = true;
      open.reject(failure);
      await settle();
      return open;
    },
    commands: () => calls.map((entry) => entry.command),
  };
}

const lead: LeadFile = { assetId: 'asset-1', sampleRate: RATE, length: LENGTH };

/** Services that must not be used by the voice under test. */
const PLAIN_SERVICES: HarmonyServices = {
  renderHarmony: () => Promise.reject(new Error('not used')),
  harmonyFileAudio: () => Promise.reject(new Error('not used')),
  alignImportedHarmony: () => Promise.reject(new Error('not used')),
  decode: () => Promise.reject(new Error('not used')),
  makeBuffer: () => null,
};

function source(patch: Partial<HarmonyInput> = {}): HarmonyInput {
  return {
    analysisId: 'analysis-1',
    renderId: 'render-1',
    settings: SETTINGS,
    key: { tonic: 'C', scale: 'major' },
    sampleRate: RATE,
    chords: CHORDS,
    chordNotes: [],
    holdNotes: [],
    ...patch,
  };
}

function inputs(tracks: HarmonyTrack[], patch: Partial<HarmonyRendererInputs> = {}): HarmonyRendererInputs {
  return { input: source(), tracks, markers: [], lead, model: null, ...patch };
}

const third = newHarmonyTrack([], 2, 'h-third');
const fifth = { ...newHarmonyTrack([third], 4, 'h-fifth'), followChords: true };
const file = newImportedHarmonyTrack([third], 'h-file', { fileId: 'f1', fileName: 'take.wav' });

describe('harmony voice scheduling', () => {
  it('fetches an imported file before a native voice added with it, one request at a time', async () => {
    const h = harness();
    const state = inputs([third, file]);
    h.voices.schedule(state);
    expect(h.commands()).toEqual(['harmony_file_audio']);
    expect(h.voices.voices(state).map((voice) => voice.status)).toEqual(['waiting', 'rendering']);
    await h.answer(filled(LENGTH, 0.5));
    expect(h.commands()).toEqual(['harmony_file_audio', 'render_harmony']);
    expect(h.calls[1]!.argument).toMatchObject({ steps: 2, followChords: false, chords: [], rvcInput: false });
    await h.answer(filled(LENGTH, 0.25));
    const voices = await h.ready(state);
    expect(voices.map((voice) => voice.status)).toEqual(['ready', 'ready']);
    expect(voices[0]!.nativeProcessing).toMatchObject({ processedSeconds: 3 });
    expect(voices[0]!.peak).toBe(0.25);
    expect(voices[1]!.lengthDifference).toBe(0);
    h.voices.schedule(state);
    expect(h.calls).toHaveLength(2);
  });

  it('asks nothing new while held, lets a request in flight finish, and goes on with the latest inputs once released', async () => {
    const h = harness();
    h.voices.hold(true);
    h.voices.schedule(inputs([third]));
    expect(h.calls).toHaveLength(0);
    expect(h.voices.voices(inputs([third]))[0]!.status).toBe('waiting');
    h.voices.hold(false);
    expect(h.commands()).toEqual(['render_harmony']);
    // Held with one voice on its way: it arrives and is kept, the next is not asked for.
    h.voices.hold(true);
    const both = inputs([third, fifth]);
    h.voices.schedule(both);
    await h.answer(filled(LENGTH, 0.5));
    expect(h.calls).toHaveLength(1);
    expect((await h.ready(both)).map((voice) => voice.status)).toEqual(['ready', 'waiting']);
    h.voices.hold(false);
    expect(h.calls).toHaveLength(2);
    expect(h.calls[1]!.argument).toMatchObject({ steps: 4, followChords: true });
  });

  it.each<[string, Partial<HarmonyTrack>]>([
    ['level', { levelDb: -12 }],
    ['pan', { pan: 0.8 }],
    ['mute', { mute: true }],
    ['solo', { solo: true }],
    ['name', { name: 'Mine' }],
    ['chain', { chain: { pre: [] } }],
  ])('asks nothing when the %s changes', async (_name, patch) => {
    const h = harness();
    h.voices.schedule(inputs([third]));
    await h.answer(filled(LENGTH, 0.5));
    const changed = inputs([{ ...third, ...patch }]);
    h.voices.schedule(changed);
    expect(h.calls).toHaveLength(1);
    expect((await h.ready(changed))[0]!.status).toBe('ready');
  });

  it('re-gates a voice whose sections change without asking again', async () => {
    const h = harness();
    const markers = [{ id: 'verse', label: 'Verse', seconds: 1 }];
    h.voices.schedule(inputs([third], { markers }));
    await h.answer(filled(LENGTH, 0.5));
    const before = (await h.ready(inputs([third], { markers })))[0]!;
    const off = inputs([{ ...third, offSections: ['verse'] }], { markers });
    h.voices.schedule(off);
    // While the new gate is made, the voice as it was plays on.
    const during = h.voices.voices(off)[0]!;
    expect(during).toMatchObject({ status: 'rendering', updating: true, peak: 0.5 });
    expect(during.samples).toBe(before.samples);
    const after = (await h.ready(off))[0]!;
    expect(after).toMatchObject({ status: 'ready', updating: false });
    expect(h.calls).toHaveLength(1);
    expect(after.samples).not.toBe(before.samples);
    expect(after.samples![50]).toBe(0.5);
    expect(after.samples![200]).toBe(0);
    // Asked again with the same inputs, the gated audio is reused.
    expect((await h.ready(off))[0]!.samples).toBe(after.samples);
  });

  it('re-asks only the voices that follow the chords when the chords change, and all with chord notes', async () => {
    const h = harness();
    h.voices.schedule(inputs([third, fifth]));
    await h.answer(filled(LENGTH, 0.1));
    await h.answer(filled(LENGTH, 0.2));
    expect(h.calls[1]!.argument).toMatchObject({ followChords: true, chords: [{ root: 0, tones: [0, 4, 7] }] });
    const moved = [{ ...CHORDS[0]!, root: 5 }];
    h.voices.schedule(inputs([third, fifth], { input: source({ chords: moved }) }));
    expect(h.calls).toHaveLength(3);
    expect(h.calls[2]!.argument).toMatchObject({ steps: 4 });
    await h.answer(filled(LENGTH, 0.2));
    expect(h.calls).toHaveLength(3);
    h.voices.schedule(inputs([third, fifth], { input: source({ chords: moved, chordNotes: ['n1'] }) }));
    await h.answer(filled(LENGTH, 0.1));
    await h.answer(filled(LENGTH, 0.2));
    expect(h.calls.slice(3).map((entry) => (entry.argument as { steps: number }).steps)).toEqual([2, 4]);
    expect(h.calls[3]!.argument).toMatchObject({ chordNotes: ['n1'], chords: [{ root: 5 }] });
  });

  it('holds a voice played without cuts once: its buffer is the one its samples live in', async () => {
    const { made, makeBuffer } = copyingBuffers();
    const h = harness(undefined, makeBuffer);
    const markers = [{ id: 'verse', label: 'Verse', seconds: 1 }];
    h.voices.schedule(inputs([third], { markers }));
    await h.answer(filled(LENGTH, 0.5));
    // The received samples move into a buffer on arrival, and the decoded array is let go.
    expect(made).toHaveLength(1);
    const whole = (await h.ready(inputs([third], { markers })))[0]!;
    expect(made).toHaveLength(1);
    expect(whole.samples).toBe(made[0]);
    expect(whole.buffer!.getChannelData(0)).toBe(made[0]);
    // A voice with a section off plays a cut copy; the received samples stay whole.
    const off = (await h.ready(inputs([{ ...third, offSections: ['verse'] }], { markers })))[0]!;
    expect(made).toHaveLength(2);
    expect([off.samples![200], made[0]![200]]).toEqual([0, 0.5]);
  });

  it('plays a voice read straight into a buffer from that buffer, with no copy, its stats kept', async () => {
    const made: Float32Array[] = [];
    const makeBuffer = (samples: Float32Array, sampleRate: number) => {
      made.push(samples);
      return { length: samples.length, sampleRate, numberOfChannels: 1, getChannelData: () => samples } as unknown as AudioBuffer;
    };
    const read: { rate: number; wanted: () => boolean }[] = [];
    const arrived = filled(LENGTH, 0.25);
    const buffer = { length: LENGTH, sampleRate: RATE, numberOfChannels: 1, getChannelData: () => arrived } as unknown as AudioBuffer;
    const stats = { sections: 2, reusedSections: 1, processedSeconds: 1.5, sourceKey: 'k', cacheHit: false };
    const voices = createHarmonyVoices(
      {
        ...PLAIN_SERVICES,
        makeBuffer,
        slices: inOneGo,
        renderHarmonyBuffer: async (_request, onStats, rate, wanted) => {
          onStats(stats);
          read.push({ rate, wanted });
          return buffer;
        },
      },
      () => {},
    );
    voices.schedule(inputs([third]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    voices.voices(inputs([third]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    const [voice] = voices.voices(inputs([third]));
    expect(read.map((entry) => [entry.rate, entry.wanted()])).toEqual([[RATE, true]]);
    expect(voice!.samples).toBe(arrived);
    expect(voice!.buffer).toBe(buffer);
    expect(voice!.nativeProcessing).toEqual(stats);
    expect(made).toEqual([]);
    voices.dispose();
    expect(read[0]!.wanted()).toBe(false);
  });

  it('keeps playing the array it has when a voice comes back with the same samples, and lets the copy go', async () => {
    const { made, makeBuffer } = copyingBuffers();
    const h = harness(undefined, makeBuffer);
    const edited = (amount: number) => inputs([third], { input: source({ settings: { ...SETTINGS, correctionAmount: amount } }) });
    h.voices.schedule(edited(0.5));
    await h.answer(filled(LENGTH, 0.5));
    const first = (await h.ready(edited(0.5)))[0]!;
    // The lead changed where this voice does not: the same samples come back.
    h.voices.schedule(edited(0.6));
    await h.answer(filled(LENGTH, 0.5));
    const same = (await h.ready(edited(0.6)))[0]!;
    expect(h.calls).toHaveLength(2);
    expect(made).toHaveLength(1);
    expect(same.samples).toBe(first.samples);
    expect(same.buffer).toBe(first.buffer);
    // One sample differs: the new samples are played.
    h.voices.schedule(edited(0.7));
    const moved = filled(LENGTH, 0.5);
    moved[LENGTH - 1] = 0.25;
    await h.answer(moved);
    const changed = (await h.ready(edited(0.7)))[0]!;
    expect(made).toHaveLength(2);
    expect(changed.samples).toBe(made[1]);
    expect(changed.samples![LENGTH - 1]).toBe(0.25);
  });

  it('turning chord following on asks for the voice again', async () => {
    const h = harness();
    h.voices.schedule(inputs([third]));
    await h.answer(filled(LENGTH, 0.1));
    h.voices.schedule(inputs([{ ...third, followChords: true }]));
    expect(h.calls).toHaveLength(2);
  });

  it('cuts a file 0.5 s longer than the recording and reports the difference', async () => {
    const h = harness();
    const state = inputs([file]);
    h.voices.schedule(state);
    await h.answer(filled(LENGTH + 50, 0.5));
    const [voice] = await h.ready(state);
    expect(voice!.lengthDifference).toBe(0.5);
    expect(voice!.samples).toHaveLength(LENGTH);
  });

  it('pads a shorter file with silence', async () => {
    const h = harness();
    const state = inputs([file]);
    h.voices.schedule(state);
    await h.answer(filled(LENGTH - 100, 0.5));
    const [voice] = await h.ready(state);
    expect(voice!.lengthDifference).toBe(-1);
    expect(voice!.samples![LENGTH - 1]).toBe(0);
  });

  it('keeps handing out the old samples while a voice re-renders', async () => {
    const h = harness();
    h.voices.schedule(inputs([third]));
    await h.answer(filled(LENGTH, 0.5));
    const old = (await h.ready(inputs([third])))[0]!;
    const changed = inputs([third], { input: source({ holdNotes: ['n2'] }) });
    h.voices.schedule(changed);
    const during = h.voices.voices(changed)[0]!;
    expect(during).toMatchObject({ status: 'rendering', updating: true });
    expect(during.samples).toBe(old.samples);
    await h.answer(filled(LENGTH, 0.75));
    expect((await h.ready(changed))[0]).toMatchObject({ status: 'ready', updating: false, peak: 0.75 });
  });

  it.each<[string, unknown, string]>([
    ['an app error', { code: 'invalid_input', operation: 'render_harmony', message: 'Bad steps.' }, 'Bad steps.'],
    ['anything else', new Error('socket'), 'The desktop service could not be reached.'],
  ])('stores the message of %s and does not ask again until the key changes', async (_name, failure, message) => {
    const h = harness();
    h.voices.schedule(inputs([third]));
    await h.fail(failure);
    expect(h.voices.voices(inputs([third]))[0]).toMatchObject({ status: 'error', error: message, samples: null });
    h.voices.schedule(inputs([third, { ...third, id: 'h-copy' }]));
    expect(h.calls).toHaveLength(1);
    h.voices.schedule(inputs([{ ...third, steps: -2 }]));
    expect(h.calls).toHaveLength(2);
  });

  it.each<readonly [string, Uint8Array, string]>([
    ['a file that is not audio', new Uint8Array(0), UNDECODABLE],
    ...DAMAGED_WAVS.map(([name, bytes]) => [`a WAV with ${name}`, bytes, DAMAGED_WAV_HEADER] as const),
  ])('reports %s', async (_name, bytes, error) => {
    const h = harness();
    h.voices.schedule(inputs([file]));
    h.calls[0]!.resolve(bytes);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.voices.voices(inputs([file]))[0]).toMatchObject({ status: 'error', error });
  });

  it('moves the chord notes of an imported voice last, and plays it as recorded when the move fails', async () => {
    const h = harness();
    const state = inputs([file, third], { input: source({ chordNotes: ['n1'] }) });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    expect(h.voices.voices(state)[0]).toMatchObject({ status: 'rendering', updating: false });
    await h.answer(filled(LENGTH, 0.25));
    expect(h.commands()).toEqual(['harmony_file_audio', 'render_harmony', 'render_imported_harmony']);
    expect(h.calls[2]!.argument).toMatchObject({ chordNotes: ['n1'], chords: [{ tones: [0, 4, 7] }] });
    await h.fail({ code: 'invalid_input', operation: 'render_imported_harmony', message: 'No notes.' });
    const [voice] = await h.ready(state);
    expect(voice).toMatchObject({ status: 'ready', chordError: 'No notes.', peak: 0.5 });
  });

  it('plays the moved samples once the move succeeds', async () => {
    const h = harness();
    const state = inputs([file], { input: source({ chordNotes: ['n1'] }) });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    await h.answer(filled(LENGTH, 0.3));
    expect((await h.ready(state))[0]).toMatchObject({ status: 'ready', chordError: null });
    expect((await h.ready(state))[0]!.peak).toBeCloseTo(0.3, 6);
  });

  it('plays the native voice of a track converted by a model that is not connected', async () => {
    const h = harness();
    const rvc = { modelKey: 'rvc1-0123456789abcdef', modelName: 'Alto' };
    const track = { ...third, rvc };
    const other = { modelKey: 'rvc1-fedcba9876543210', modelName: 'Tenor' };
    const state = inputs([track], { model: other });
    h.voices.schedule(state);
    expect(h.calls[0]!.argument).toMatchObject({ rvcInput: true });
    await h.answer(filled(LENGTH, 0.5));
    expect((await h.ready(state))[0]).toMatchObject({
      status: 'ready',
      peak: 0.5,
      rvcStatus: 'error',
      rvcError: RVC_SETUP_NEEDED,
    });
  });

  it('drops a result no track needs and waits without a lead', async () => {
    const h = harness();
    h.voices.schedule(inputs([third]));
    h.voices.schedule(inputs([]));
    await h.answer(filled(LENGTH, 0.5));
    h.voices.schedule(inputs([third]));
    expect(h.calls).toHaveLength(2);
    const none = inputs([third, file], { input: null, lead: null });
    h.voices.schedule(none);
    expect(h.voices.voices(none).map((voice) => voice.status)).toEqual(['waiting', 'waiting']);
  });
});

describe('a voice\'s audio made in slices', () => {
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const markers = [{ id: 'verse', label: 'Verse', seconds: 1 }];

  /** A slicer whose pieces wait to be let go, newest first: later work can finish before earlier. */
  function heldSlices() {
    const held: (() => void)[] = [];
    const slices: FrameSlicer = (count, work) =>
      new Promise<void>((resolve) =>
        held.push(() => {
          work(0, count);
          resolve();
        }),
      );
    return {
      slices,
      /** Lets the newest piece go. */
      async next() {
        held.pop()!();
        await settle();
      },
      async drain() {
        while (held.length > 0) {
          held.pop()!();
          await settle();
        }
      },
    };
  }

  /** A voice rendered and its audio made, then asked with `first` so that its audio is being made again. */
  async function held(first: HarmonyRendererInputs) {
    const pieces = heldSlices();
    const h = harness(undefined, undefined, pieces.slices);
    const start = inputs([third], { markers });
    h.voices.schedule(start);
    await h.answer(filled(LENGTH, 0.5));
    h.voices.voices(start);
    await pieces.drain();
    expect(h.voices.voices(start)[0]).toMatchObject({ status: 'ready', peak: 0.5 });
    expect(h.voices.voices(first)[0]!.status).toBe('rendering');
    return { h, pieces };
  }

  const off = [{ ...third, offSections: ['verse'] }];
  it.each<[string, HarmonyRendererInputs, (h: ReturnType<typeof harness>, pieces: ReturnType<typeof heldSlices>) => Promise<HarmonyRendererInputs>, Partial<HarmonyVoice>]>([
    ['the track is removed', inputs(off, { markers }), async (h) => {
      h.voices.voices(inputs([], { markers }));
      return inputs(off, { markers });
    }, { status: 'rendering', samples: null }],
    ['the scope changes', inputs(off, { markers }), async (h) => {
      const other = inputs(off, { markers, lead: { ...lead, assetId: 'asset-2' } });
      h.voices.voices(other);
      return other;
    }, { status: 'ready', peak: 0.5 }],
    ['the sections change back', inputs(off, { markers }), async (h) => {
      h.voices.voices(inputs([third], { markers }));
      return inputs([third], { markers });
    }, { status: 'ready', peak: 0.5 }],
    ['the sections change again', inputs(off, { markers }), async (h) => {
      const none = inputs([{ ...third, offSections: [SONG_START_SECTION, 'verse'] }], { markers });
      h.voices.voices(none);
      return none;
    }, { status: 'ready', peak: 0 }],
    ['a new render arrives', inputs(off, { markers }), async (h, pieces) => {
      const edited = inputs(off, { markers, input: source({ holdNotes: ['n2'] }) });
      h.voices.schedule(edited);
      await h.answer(filled(LENGTH, 0.75));
      // Compared with the voice it plays before it is kept.
      await pieces.next();
      h.voices.voices(edited);
      return edited;
    }, { status: 'ready', peak: 0.75 }],
  ])('stores nothing made for a voice once %s', async (_name, first, change, expected) => {
    const { h, pieces } = await held(first);
    const after = await change(h, pieces);
    await pieces.drain();
    // The work for what the voice is asked with now is done; what was replaced stored nothing.
    expect(h.voices.voices(after)[0]).toMatchObject(expected);
  });

  it('stores nothing and tells nothing once disposed', async () => {
    const { h, pieces } = await held(inputs(off, { markers }));
    const told = h.changes();
    h.voices.dispose();
    await pieces.drain();
    expect(h.changes()).toBe(told);
  });

  it('reports a voice whose audio could not be made, and makes it again when asked for other audio', async () => {
    let failures = 1;
    const failing = harness(undefined, undefined, inOneGo, () => {
      if (failures-- > 0) throw new Error('No buffer at this rate.');
      return null;
    });
    failing.voices.schedule(inputs(off, { markers }));
    await failing.answer(filled(LENGTH, 0.5));
    expect(await failing.ready(inputs(off, { markers }))).toMatchObject([{ status: 'error', error: 'No buffer at this rate.' }]);
    expect(await failing.ready(inputs([third], { markers }))).toMatchObject([{ status: 'ready', peak: 0.5 }]);
  });
});

describe('converted voices', () => {
  const model = { modelKey: 'rvc1-0123456789abcdef', modelName: 'Alto' };
  const track = { ...third, rvc: model };
  const HALF = { done: 1, total: 2, reused: 0, rendered: 1, silent: 0 };

  function converting() {
    const results = new Map<string, { samples: Float32Array } | { error: string }>();
    const h = harness({ result: (key) => results.get(key), progress: (key) => (results.has(key) ? null : HALF) });
    return { h, results };
  }

  it('keeps the native voice playing until the conversion is done, then plays the converted one', async () => {
    const { h, results } = converting();
    const state = inputs([track], { model, markers: [{ id: 'verse', label: 'Verse', seconds: 1 }] });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    expect((await h.ready(state))[0]).toMatchObject({ status: 'ready', rvcStatus: 'rendering', rvcProgress: HALF, peak: 0.5 });
    const [job] = [...h.jobs().values()];
    expect(job!.key.endsWith('|h-third|rvc1-0123456789abcdef')).toBe(true);
    expect(job!.hints.layoutKey).toBe('k|h-third');
    expect(job!.hints.markers).toEqual([1]);
    // Still converting, the voice handed out before plays on.
    expect(h.voices.voices(state)[0]).toMatchObject({ status: 'rendering', updating: true, rvcStatus: 'rendering' });
    results.set(job!.key, { samples: filled(LENGTH, 0.25) });
    expect((await h.ready(state))[0]).toMatchObject({ status: 'ready', updating: false, rvcStatus: 'ready', peak: 0.25 });
    // A section switched off gates the converted samples again; the conversion stays.
    const off = inputs([{ ...track, offSections: ['verse'] }], { model, markers: state.markers });
    const gated = (await h.ready(off))[0]!;
    expect(gated).toMatchObject({ rvcStatus: 'ready', peak: 0.25 });
    expect(gated.samples![200]).toBe(0);
    expect([...h.jobs().keys()]).toEqual([job!.key]);
    expect(h.calls).toHaveLength(1);
  });

  it('plays the native voice after a failed conversion, and makes no job for a failed voice', async () => {
    const { h, results } = converting();
    const state = inputs([track], { model });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    h.voices.voices(state);
    const [key] = h.jobs().keys();
    results.set(key!, { error: 'RVC could not finish.' });
    expect((await h.ready(state))[0]).toMatchObject({ status: 'ready', rvcStatus: 'error', rvcError: 'RVC could not finish.', peak: 0.5 });
    const failed = converting();
    failed.h.voices.schedule(state);
    await failed.h.fail(new Error('down'));
    failed.h.voices.voices(state);
    expect(failed.h.jobs().size).toBe(0);
  });
});

describe('converting through the job queue', () => {
  const model = { modelKey: 'rvc1-0123456789abcdef', modelName: 'Alto' };
  const markers = [{ id: 'verse', label: 'Verse', seconds: 1 }];
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  interface Job {
    samples: Float32Array;
    hints: RegionHints;
    signal: AbortSignal;
    progress: (progress: RvcProgress) => void;
    resolve: (bytes: Uint8Array) => void;
  }

  function queued() {
    const jobs: Job[] = [];
    const queue = createConversionQueue(
      {
        rvcHarmony: (voice, modelKey, signal, hints, onProgress) =>
          new Promise<Uint8Array>((resolve) => {
            expect(modelKey).toBe(model.modelKey);
            // The sent WAV carries 32-bit float samples after its 44-byte header.
            const samples = new Float32Array(voice.slice(44).buffer);
            jobs.push({ samples, hints, signal, progress: (update) => onProgress?.(update), resolve });
          }),
        decode: async (bytes) => [new Float32Array(bytes.slice().buffer)],
      },
      () => {},
    );
    return { jobs, queue, h: harness(queue) };
  }

  const convert = async (job: Job, samples: Float32Array) => {
    job.resolve(audioBytes(samples));
    await settle();
  };

  it('converts two voices one after the other, each asked with its conversion input', async () => {
    const { jobs, h } = queued();
    const both = [{ ...third, rvc: model }, { ...fifth, rvc: model }];
    const state = inputs(both, { model, markers });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    await h.answer(filled(LENGTH, 0.375));
    expect(h.calls.map((call) => (call.argument as { rvcInput: boolean }).rvcInput)).toEqual([true, true]);
    h.voices.voices(state);
    await settle();
    expect(jobs).toHaveLength(1);
    expect(jobs[0]!.samples[0]).toBe(0.5);
    expect(jobs[0]!.hints).toMatchObject({ layoutKey: 'k|h-third', markers: [1] });
    await convert(jobs[0]!, filled(LENGTH, 0.25));
    expect(jobs).toHaveLength(2);
    expect(jobs[1]!.samples[0]).toBe(0.375);
    let voices = await h.ready(state);
    expect(voices.map((voice) => voice.rvcStatus)).toEqual(['ready', 'rendering']);
    expect(voices[0]!.peak).toBe(0.25);
    await convert(jobs[1]!, filled(LENGTH, 0.125));
    voices = await h.ready(state);
    expect(voices.map((voice) => [voice.status, voice.rvcStatus, voice.peak])).toEqual([
      ['ready', 'ready', 0.25],
      ['ready', 'ready', 0.125],
    ]);
  });

  it('keeps the converted voice playing while an edit where it sings converts again', async () => {
    const { jobs, queue, h } = queued();
    const track = { ...third, rvc: model };
    const state = inputs([track], { model, markers });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    h.voices.voices(state);
    await settle();
    jobs[0]!.progress({ done: 1, total: 1, reused: 0, rendered: 1, silent: 0 });
    await convert(jobs[0]!, filled(LENGTH, 0.25));
    const [before] = h.jobs().keys();
    expect((await h.ready(state))[0]).toMatchObject({ rvcStatus: 'ready', peak: 0.25 });

    const edited = inputs([track], {
      model,
      markers,
      input: source({ settings: tuningSettings({ noteOverrides: [{ mode: 'target', noteId: 'n1', midi: 62 }] }) }),
    });
    h.voices.schedule(edited);
    const changed = filled(LENGTH, 0.5);
    changed[150] = 0.75;
    await h.answer(changed);
    const voice = (await h.ready(edited))[0]!;
    await settle();
    expect(voice).toMatchObject({ status: 'rendering', updating: true, rvcStatus: 'rendering', peak: 0.25 });
    const text = rvcStatusText({
      choice: model,
      connected: model,
      modelLoading: false,
      modelError: null,
      rvcStatus: voice.rvcStatus ?? undefined,
      updating: voice.updating,
    });
    expect(text).toBe('Updating changed audio');
    expect(jobs).toHaveLength(2);
    expect(jobs[1]!.samples[150]).toBe(0.75);
    expect(queue.progress(before!)).toBeNull();
    await convert(jobs[1]!, filled(LENGTH, 0.3));
    expect((await h.ready(edited))[0]).toMatchObject({ status: 'ready', updating: false, rvcStatus: 'ready' });
    expect((await h.ready(edited))[0]!.peak).toBeCloseTo(0.3);
  });

  it('cancels a conversion nobody waits for, and reports a job answered from disk', async () => {
    const { jobs, h } = queued();
    const track = { ...third, rvc: model };
    const state = inputs([track], { model });
    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    h.voices.voices(state);
    await settle();
    const none = inputs([], { model });
    h.voices.schedule(none);
    h.voices.voices(none);
    expect(jobs[0]!.signal.aborted).toBe(true);

    h.voices.schedule(state);
    await h.answer(filled(LENGTH, 0.5));
    h.voices.voices(state);
    await settle();
    expect(jobs).toHaveLength(2);
    const restored = { done: 1, total: 1, reused: 1, rendered: 0, silent: 0, cacheHit: true };
    jobs[1]!.progress(restored);
    await convert(jobs[1]!, filled(LENGTH, 0.25));
    expect((await h.ready(state))[0]).toMatchObject({ rvcStatus: 'ready', rvcProgress: restored, peak: 0.25 });
  });
});
