// The export's offline mix and encoder, and the page's shared decoding of audio files, in a real
// browser, reachable from the browser tests and the encoder benchmark as window.exportHarness.
import { EncoderClient, startEncoders } from '../../src/correction/export/encoderClient';
import { joinedBytes } from '../../src/domain/audio/bytes';
import { floatWavFrame } from '../../src/domain/audio/rawBodies';
import { floatWavBody, joinedBody } from '../../src/shell/requestBody';
import { formatInfo, type ExportFormat } from '../../src/correction/export/formats';
import { mp3PartCount, mp3Parts } from '../../src/workers/mp3Parts';
import { OfflineMix, type AudioSource, type ExportSources, type MixedAudio } from '../../src/correction/export/offlineMix';
import { mixScenario, type MixScenarioShape } from '../../src/testing/mixScenario';
import { writeWavHeader } from '../../src/testing/wavHeader';
import mixWorkletUrl from '../../src/playback/mix/mix.worklet.ts?worker&url';
import { LIVE_INPUTS } from '../../src/domain/mix';
import { decodeBuffer, decodeChannels } from '../../src/song/decodeAudio';

function tone(frames: number, rate: number, hertz: number, level: number): Float32Array {
  return Float32Array.from({ length: frames }, (_, i) => level * Math.sin((2 * Math.PI * hertz * i) / rate));
}

function tones(seconds: number, rate: number, channelCount: number) {
  const frames = Math.round(seconds * rate);
  return { channels: Array.from({ length: channelCount }, (_, c) => tone(frames, rate, 220 * (c + 1), 0.5)), sampleRate: rate };
}

async function bytesOf(body: Uint8Array | Blob): Promise<Uint8Array> {
  return body instanceof Blob ? new Uint8Array(await body.arrayBuffer()) : body;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

function buffer(channels: Float32Array[], rate: number): AudioBuffer {
  const made = new AudioBuffer({ numberOfChannels: channels.length, length: channels[0]!.length, sampleRate: rate });
  channels.forEach((channel, index) => made.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
  return made;
}

/** The mix scenario through "vocal-mix" in an offline context; the rendering time with it. */
async function renderScenario(shape: MixScenarioShape): Promise<{ left: Float32Array; right: Float32Array; milliseconds: number }> {
  const scenario = mixScenario(shape);
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: scenario.frames, sampleRate: shape.rate });
  await context.audioWorklet.addModule(mixWorkletUrl);
  const node = new AudioWorkletNode(context, 'vocal-mix', {
    numberOfInputs: LIVE_INPUTS, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2, channelCountMode: 'explicit',
  });
  node.connect(context.destination);
  scenario.inputs.forEach((samples, input) => {
    if (samples === null) return;
    const source = context.createBufferSource();
    source.buffer = buffer([samples], shape.rate);
    source.connect(node, 0, input);
    source.start(0);
  });
  // The settings must be in place before the first block: post them while suspended at 0 and
  // wait for a reply that can only come after them (a detach of the unused master stage).
  void context.suspend(0).then(async () => {
    const replied = new Promise<void>((resolve) => {
      node.port.onmessage = (event: MessageEvent) => {
        if ((event.data as { type?: string }).type === 'vst-delay') resolve();
      };
    });
    for (const message of scenario.messages) node.port.postMessage(message);
    node.port.postMessage({ type: 'vst-config', stage: 2, id: 0 });
    await replied;
    await context.resume();
  });
  const started = performance.now();
  const rendered = await context.startRendering();
  return { left: rendered.getChannelData(0), right: rendered.getChannelData(1), milliseconds: performance.now() - started };
}

/** Noise from a fixed seed with silent stretches, exact zeros of both signs among them. */
function noise(frames: number, seed: number, level: number): Float32Array {
  const out = new Float32Array(frames);
  let state = seed;
  for (let i = 0; i < frames; i += 1) {
    state = (Math.imul(state, 1_664_525) + 1_013_904_223) >>> 0;
    const silent = Math.floor(i / 3_000) % 5 === 4;
    out[i] = silent ? (i % 2 === 0 ? -0 : 0) : level * (state / 2 ** 31 - 1);
  }
  return out;
}

function source(channels: Float32Array[], rate: number): AudioSource {
  return { numberOfChannels: channels.length, length: channels[0]!.length, sampleRate: rate, getChannelData: (index) => channels[index]! };
}

/**
 * While `during` runs: the longest audio buffer made in a frame the page adds (where the offline
 * mix renders).
 */
async function longestFrameBuffer(during: () => Promise<void>): Promise<number> {
  const prototype = HTMLIFrameElement.prototype;
  const original = Object.getOwnPropertyDescriptor(prototype, 'contentWindow')!;
  let longest = 0;
  Object.defineProperty(prototype, 'contentWindow', {
    configurable: true,
    get(this: HTMLIFrameElement) {
      const view = original.get!.call(this) as (Window & typeof globalThis) | null;
      const context = view?.BaseAudioContext?.prototype;
      if (context !== undefined && !Object.hasOwn(context, 'watched')) {
        const make = context.createBuffer;
        Object.defineProperty(context, 'watched', { value: true });
        context.createBuffer = function (channels: number, length: number, rate: number) {
          longest = Math.max(longest, length);
          return make.call(this, channels, length, rate);
        };
      }
      return view;
    },
  });
  try {
    await during();
  } finally {
    Object.defineProperty(prototype, 'contentWindow', original);
  }
  return longest;
}

const harness = {
  /**
   * The offline mix with every effect on of a stereo vocal, a shorter singer bus and a backing,
   * fed to the render in pieces of `pieceFrames` and fed whole: whether every sample came out the
   * same, the sign of zero included, the longest buffer the pieced render made, and whether the
   * effects changed the mix within its first tenth of a second.
   */
  async mixInPieces(seconds: number, rate: number, pieceFrames: number, range: { startSeconds: number; endSeconds: number } | null) {
    const frames = Math.round(seconds * rate);
    const effects = {
      bypass: false,
      eq: { enabled: true, highpassHz: 120, warmthDb: 2, presenceDb: 3, airDb: 1 },
      compressor: { enabled: true, thresholdDb: -24, ratio: 4, attackMs: 5, releaseMs: 200, makeupDb: 3 },
      space: { enabled: true, depthDb: 6, frequencyHz: 2500, sensitivityDb: -42, releaseMs: 300 },
    };
    const sources: ExportSources = {
      vocal: source([noise(frames, 1, 0.5), noise(frames, 2, 0.4)], rate),
      singers: source([noise(frames - 7_001, 3, 0.3), noise(frames - 7_001, 4, 0.3)], rate),
      backing: source([noise(frames, 5, 0.6), noise(frames, 6, 0.6)], rate),
      singerPeak: 0.3, vocalLevel: 1, backingLevel: 0.5, vocalPeak: 0.5, backingPeak: 0.6,
      effects, ceiling: 0.98,
    };
    const options = { instrumental: true, effects: true, range };
    let pieced: MixedAudio | null = null;
    const longest = await longestFrameBuffer(async () => {
      pieced = await OfflineMix(sources, options, pieceFrames);
    });
    const whole = await OfflineMix(sources, options, 1 << 30);
    const same = whole.channels.length === pieced!.channels.length &&
      whole.channels.every((channel, c) => channel.length === pieced!.channels[c]!.length && channel.every((value, i) => Object.is(value, pieced!.channels[c]![i])));
    const plain = await OfflineMix({ ...sources, effects: {} }, options, 1 << 30);
    const effected = plain.channels[0]!.subarray(0, Math.round(0.1 * rate)).some((value, i) => value !== whole.channels[0]![i]);
    return { same, frames: whole.channels[0]!.length, longest, effected };
  },

  /** The mix scenario rendered offline; the output's channels as plain lists. */
  async mixScenario(shape: MixScenarioShape) {
    const { left, right } = await renderScenario(shape);
    return { left: Array.from(left), right: Array.from(right) };
  },

  /** Milliseconds the offline render of the mix scenario took. */
  async mixScenarioTimed(shape: MixScenarioShape) {
    return { milliseconds: (await renderScenario(shape)).milliseconds };
  },

  /** Encodes generated tones (one pitch per channel); returns the bytes. */
  async encode(seconds: number, rate: number, channelCount: number, format: ExportFormat | string) {
    return { bytes: Array.from(await bytesOf(await EncoderClient(tones(seconds, rate, channelCount), format))) };
  },

  /** Generated tones encoded in parts at once and by one worker: whether the bytes are the same. */
  async encodeInParts(seconds: number, rate: number, channelCount: number, format: ExportFormat, workers: number) {
    const parts = await bytesOf(await EncoderClient(tones(seconds, rate, channelCount), format, { workers }));
    const whole = await bytesOf(await EncoderClient(tones(seconds, rate, channelCount), format, { workers: 1 }));
    return { size: parts.length, same: sameBytes(parts, whole) };
  },

  /**
   * Parts of a body of `megabytes` joined as a request body: whether it came as a blob (made in
   * the worker) holding the parts' bytes in order, and whether the parts were moved there.
   */
  async joinedBodyInWorker(megabytes: number, count: number) {
    const size = Math.floor((megabytes << 20) / count);
    const parts = Array.from({ length: count }, (_, index) => Uint8Array.from({ length: size + index }, (_, at) => (at * 7 + index) & 0xff));
    const expected = joinedBytes(parts);
    const body = await joinedBody(parts);
    return { blob: body instanceof Blob, same: sameBytes(await bytesOf(body), expected), moved: parts.every((part) => part.byteLength === 0) };
  },

  /**
   * A song-sized chain render request written by the page's worker: whether it came as a blob
   * holding the very bytes written on this thread, and whether the samples stayed with the page.
   */
  async floatWavBodyInWorker(seconds: number, rate: number) {
    const audio = tones(seconds, rate, 2);
    const key = tones(seconds, rate, 1);
    const record = { pre: [], dry: { gain: 1, slots: [] }, lanes: [], post: [] };
    const body = await floatWavBody(record, audio, key);
    const expected = floatWavFrame(record, audio, key);
    const bytes = await bytesOf(body);
    return {
      blob: body instanceof Blob,
      same: sameBytes(bytes, expected),
      kept: audio.channels.every((channel) => channel.length === Math.round(seconds * rate)),
    };
  },

  /** Times one encode of generated tones, from the workers' start to the last reply. */
  /** With `aheadMs`, the workers are started that long before the audio is handed to them. */
  async encodeTimed(seconds: number, rate: number, channelCount: number, format: ExportFormat, workers?: number, aheadMs?: number) {
    const mix = tones(seconds, rate, channelCount);
    const count = workers === undefined ? {} : { workers };
    const ready = aheadMs === undefined ? undefined : startEncoders(format, seconds, count);
    if (aheadMs !== undefined) await new Promise((resolve) => setTimeout(resolve, aheadMs));
    // Counted before the encode, which is handed the channels and leaves them empty.
    const parts = mp3Parts(mix.channels[0]!.length, rate, formatInfo(format).size, workers ?? mp3PartCount(seconds, navigator.hardwareConcurrency)).length;
    const started = performance.now();
    const encoded = await EncoderClient(mix, format, { ...count, ready });
    const milliseconds = performance.now() - started;
    return { size: encoded instanceof Blob ? encoded.size : encoded.length, milliseconds, parts };
  },

  /** The offline mix of a mono vocal alone, with or without effects, over a range or not. */
  async mixMonoVocal(seconds: number, rate: number, effects: boolean, range: { startSeconds: number; endSeconds: number } | null) {
    const vocal = buffer([tone(Math.round(seconds * rate), rate, 330, 0.5)], rate);
    const sources: ExportSources = {
      vocal, backing: null, singers: null, singerPeak: 0, vocalLevel: 1, backingLevel: 0.15, vocalPeak: 0.5, backingPeak: 0,
      effects: {}, ceiling: 0.98,
    };
    const mixed = await OfflineMix(sources, { instrumental: false, effects, range });
    const source = vocal.getChannelData(0);
    const start = range === null ? 0 : Math.round(range.startSeconds * rate);
    let largestDifference = 0;
    mixed.channels[0]!.forEach((value, index) => {
      largestDifference = Math.max(largestDifference, Math.abs(value - source[start + index]!));
    });
    return { channels: mixed.channels.length, lengths: mixed.channels.map((c) => c.length), sampleRate: mixed.sampleRate, largestDifference };
  },

  /**
   * A file's bytes decoded at `rate` as the singers, the backing and the engine decode them (into
   * an audio buffer) and as the harmony files and the export do (into channels): each one's frame
   * count, every channel's peak and how often it changes sign (a tone's shape, where noise changes
   * sign at random), or the refusal's text.
   */
  async decodeAt(bytes: number[], rate: number) {
    const file = Uint8Array.from(bytes);
    const crossings = (channel: Float32Array) => channel.reduce((count, v, i) => count + (i > 0 && v < 0 !== channel[i - 1]! < 0 ? 1 : 0), 0);
    const shape = (channels: Float32Array[]) => ({
      frames: channels[0]?.length ?? 0,
      peaks: channels.map((channel) => channel.reduce((most, v) => Math.max(most, Math.abs(v)), 0)),
      crossings: channels.map(crossings),
    });
    const outcome = async (decode: () => Promise<Float32Array[]>) => {
      try {
        return shape(await decode());
      } catch (failure) {
        return { refused: failure instanceof Error ? failure.message : String(failure) };
      }
    };
    const intoBuffer = await outcome(async () => {
      const decoded = await decodeBuffer(new OfflineAudioContext(1, 1, rate), file);
      return Array.from({ length: decoded.numberOfChannels }, (_, c) => decoded.getChannelData(c));
    });
    const intoChannels = await outcome(() => decodeChannels(file, rate));
    return { intoBuffer, intoChannels };
  },

  /**
   * A generated stereo WAV of `seconds` at 48 kHz, `valid`-bit samples in 32-bit extensible
   * containers, decoded into a buffer at `rate` as the singers and the backing decode it: the
   * time that took, the longest task the page's thread ran meanwhile and their sum, and the
   * frames that came out.
   */
  async narrowDecodeTimed(seconds: number, rate: number, valid: number) {
    const frames = Math.round(seconds * 48_000);
    const file = new Uint8Array(68 + frames * 8);
    writeWavHeader(file, { channels: 2, sampleRate: 48_000, bits: 32, tag: 1, extensible: true, valid, dataBytes: frames * 8 });
    const samples = new Int32Array(file.buffer, 68);
    for (let i = 0; i < samples.length; i += 1) samples[i] = Math.round(16_000 * Math.sin(i * 0.01)) << 16;
    // The file's making is a task of its own, over before the page's tasks are watched.
    await new Promise((resolve) => setTimeout(resolve, 100));
    const tasks: number[] = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => tasks.push(entry.duration)));
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    const decoded = await decodeBuffer(new OfflineAudioContext(1, 1, rate), file, { owned: true });
    const milliseconds = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer.disconnect();
    return { bytes: 68 + frames * 8, milliseconds, longestTask: Math.max(0, ...tasks), longTasks: tasks.reduce((sum, task) => sum + task, 0), frames: decoded.length };
  },
};

(window as unknown as { exportHarness: typeof harness }).exportHarness = harness;
