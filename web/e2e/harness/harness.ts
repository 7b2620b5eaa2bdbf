// The export's offline mix and encoder in a real browser, reachable from the browser tests and
// the encoder benchmark as window.exportHarness.
import { EncoderClient, startEncoders } from '../../src/correction/export/encoderClient';
import { floatWavFrame } from '../../src/domain/audio/rawBodies';
import { floatWavBody } from '../../src/shell/requestBody';
import { formatInfo, type ExportFormat } from '../../src/correction/export/formats';
import { mp3PartCount, mp3Parts } from '../../src/workers/mp3Parts';
import { OfflineMix, type ExportSources } from '../../src/correction/export/offlineMix';
import { mixScenario, type MixScenarioShape } from '../../src/testing/mixScenario';
import mixWorkletUrl from '../../src/playback/mix/mix.worklet.ts?worker&url';
import { LIVE_INPUTS } from '../../src/domain/mix';

function tone(frames: number, rate: number, hertz: number, level: number): Float32Array {
  return Float32Array.from({ length: frames }, (_, i) => level * Math.sin((2 * Math.PI * hertz * i) / rate));
}

function tones(seconds: number, rate: number, channelCount: number) {
  const frames = Math.round(seconds * rate);
  return { channels: Array.from({ length: channelCount }, (_, c) => tone(frames, rate, 220 * (c + 1), 0.5)), sampleRate: rate };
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

const harness = {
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
    return { bytes: Array.from(await EncoderClient(tones(seconds, rate, channelCount), format)) };
  },

  /** Generated tones encoded in parts at once and by one worker: whether the bytes are the same. */
  async encodeInParts(seconds: number, rate: number, channelCount: number, format: ExportFormat, workers: number) {
    const parts = await EncoderClient(tones(seconds, rate, channelCount), format, { workers });
    const whole = await EncoderClient(tones(seconds, rate, channelCount), format, { workers: 1 });
    return { size: parts.length, same: parts.length === whole.length && parts.every((value, index) => value === whole[index]) };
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
    const bytes = body instanceof Blob ? new Uint8Array(await body.arrayBuffer()) : body;
    return {
      blob: body instanceof Blob,
      same: bytes.length === expected.length && bytes.every((value, index) => value === expected[index]),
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
    const bytes = await EncoderClient(mix, format, { ...count, ready });
    const milliseconds = performance.now() - started;
    return { size: bytes.length, milliseconds, parts };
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
};

(window as unknown as { exportHarness: typeof harness }).exportHarness = harness;
