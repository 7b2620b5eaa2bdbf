// One export run: the checks, the destination, then either the back end's copy of the stored
// render (the plain path) or the page's own decode, mix and encode followed by the back end's
// write of those bytes. Every outcome is reported through the session's export actions.
import { raisedText, type AppError, type ExportRequest, type ExportResult } from '../../domain/audio';
import { harmonyChainKey, sidechainSource, singerChainKey, type ChainKey, type PluginChain } from '../../domain/chain';
import { sumHarmonyBus, trackGain } from '../../domain/harmony';
import { normaliseError } from '../../shell';
import type { ExportLead, ExportSong, HarmonyInput, SingerInput } from '../../domain/export/inputs';
import { applyLeadOff } from '../../domain/song/leadOff';
import { placeSliced, timelineFrames } from '../../song/timeline';
import { formatInfo, isPlain, type ExportFormat, type ExportOptions } from './formats';
import {
  captureChains,
  exportChainKeys,
  exportSpec,
  heardKey,
  once,
  renderThrough,
  scaledTo,
  type ChainRenderServices,
  type ExportChains,
  type SidechainPair,
} from './exportChains';
import {
  addIntoSliced,
  panSingerSliced,
  singerBus,
  singerMixIn,
  stereoCopy,
  withHarmonies,
  withHarmoniesPeak,
  type BusSinger,
  type ChainRun,
} from './exportVoices';
import { NO_READY_ENCODERS, type ReadyEncoders } from './encoderClient';
import { mixGains, mixScale, peakSliced } from './mixLevels';
import { CEILING, DEFAULT_MIX_EFFECTS, rangeFrames, releaseMix, type AudioSource, type ExportSources, type MixedAudio, type PreparedMix } from './offlineMix';
import { defaultFileName, destinationProblem, dialogFilter } from './panelRules';
import {
  HARMONIES_NOT_READY,
  JOB_NO_BACKING,
  SINGER_NOT_APPLIED,
  STEP,
  harmonyVoicesStep,
  singerEffectsStep,
} from './texts';
import { breathe, copiesSliced, inSlices } from '../../shell/slices';
import { release } from '../../shell/release';
import { finishTiming, startStep, startTiming, type ExportTiming } from './timing';
import type { WorkGuard } from '../../store/work';

const OPERATION = 'export_audio';

export interface DecodedAudio {
  channels: Float32Array[];
  sampleRate: number;
}

export interface ExportServices extends ChainRenderServices {
  originalAudio(assetId: string): Promise<Uint8Array>;
  correctedAudio(renderId: string): Promise<Uint8Array>;
  exportAudio(request: ExportRequest): Promise<ExportResult>;
  /** The file's bytes (or a blob of them) are handed over and may be left empty. */
  writeExport(bytes: Uint8Array | Blob, destinationPath: string, renderId: string): Promise<ExportResult>;
  pickDestination(options: { defaultName: string; filterName: string; extension: string }): Promise<string | null>;
  /**
   * Decodes at the given rate: the lead's own, so nothing is resampled. The bytes are handed
   * over (fetched or copied for this decode alone) and may be left empty.
   */
  decode(bytes: Uint8Array, sampleRate: number): Promise<DecodedAudio>;
  /**
   * Starts making the offline context of a mix of `frames` (the cut vocal's) ahead of its sources;
   * the caller closes what it returns once the export is over, whether or not it mixed.
   */
  prepareMix(frames: number, sampleRate: number, effects: boolean): PreparedMix;
  /** Uses `prepared` when it fits, and closes it. */
  mix(sources: ExportSources, options: ExportOptions, prepared: PreparedMix | null): Promise<MixedAudio>;
  /**
   * Starts the encoder for an export of about `seconds` ahead of its mix; the caller ends what it
   * returns once the export is over, whether or not it encoded.
   */
  startEncoders(format: ExportFormat, seconds: number): ReadyEncoders;
  encode(mix: MixedAudio, format: ExportFormat, ready: ReadyEncoders): Promise<Uint8Array | Blob>;
}

/**
 * Decoded audio the page already holds at the lead's rate: the export takes it instead of fetching
 * and decoding the same file again. Each returns null where the page holds none.
 */
export interface HeldAudio {
  /** The lead's recording (`assetId`) or render (`renderId`), padded with silence to the song's length. */
  lead(kind: 'original' | 'corrected', id: string, rate: number): readonly Float32Array[] | null;
  /** A singer's recording or render (`audioId`) as decoded, not placed, with its largest absolute sample. */
  singer(trackId: string, audioId: string, rate: number): { channels: readonly Float32Array[]; peak: number } | null;
  /** The backing decoded from exactly these bytes. */
  backing(bytes: Uint8Array, rate: number): readonly Float32Array[] | null;
}

export type ExportAction =
  | { type: 'export/started'; phase: string }
  | { type: 'export/succeeded'; result: ExportResult }
  | { type: 'export/failed'; error: AppError };

export interface ExportJobContext extends ExportSong {
  /** The mix's plug-in chains; without them an export uses none. */
  chains?: ExportChains;
  /** What the page holds decoded; without it every source is fetched and decoded. */
  held?: HeldAudio;
  guard: WorkGuard;
  /** Without a save dialog (serve mode), the path typed into the panel. */
  typedDestination: string | null;
  hasDialog: boolean;
  services: ExportServices;
  dispatch(action: ExportAction): void;
  setTiming(timing: ExportTiming | null): void;
  pause(): void;
  now(): number;
}

function pageError(message: string): AppError {
  return { code: 'invalid_input', operation: OPERATION, message };
}

function asSource({ channels, sampleRate }: DecodedAudio): AudioSource {
  return {
    numberOfChannels: channels.length,
    length: channels[0]?.length ?? 0,
    sampleRate,
    getChannelData: (channel: number) => channels[channel]!,
  };
}

function voiceReady(harmony: HarmonyInput): boolean {
  const { voice } = harmony;
  return voice.status === 'ready' && (voice.samples?.length ?? 0) > 0 && (voice.conversion === null || voice.conversion === 'ready');
}

/** The session's length on the vocal tracks' timeline. */
function sessionSeconds(lead: ExportLead, singers: readonly SingerInput[]): number {
  return singers.reduce((longest, singer) => Math.max(longest, singer.offsetSeconds + singer.durationSeconds), lead.durationSeconds);
}

/** How long the export's audio is: the range chosen, else the session. */
function exportSeconds(options: ExportOptions, lead: ExportLead, singers: readonly SingerInput[]): number {
  return options.range === null ? sessionSeconds(lead, singers) : options.range.endSeconds - options.range.startSeconds;
}

/** The export behind the panel's button. */
export async function ExportJob(options: ExportOptions, context: ExportJobContext): Promise<void> {
  const { lead, guard, services, dispatch } = context;
  const corrected = options.vocal === 'corrected';
  if (lead === null || guard.busy() || (corrected && lead.renderId === null)) return;

  const fail = (error: AppError) => dispatch({ type: 'export/failed', error });
  const harmonies = corrected ? context.harmonies.filter((harmony) => !harmony.muted) : [];
  if (harmonies.some((harmony) => !voiceReady(harmony))) {
    context.setTiming(null);
    fail({ code: 'busy', operation: OPERATION, message: HARMONIES_NOT_READY });
    return;
  }
  const singers = context.singers.filter((singer) => !singer.mute);
  if (corrected && singers.some((singer) => singer.analysisReady && !singer.renderCurrent)) {
    context.setTiming(null);
    fail(pageError(SINGER_NOT_APPLIED));
    return;
  }

  await guard.runExclusive('export', 'page', async () => {
    // Held in an object: the steps are started from inside the capture as well.
    const record: { timing: ExportTiming | null } = { timing: null };
    let encoders = NO_READY_ENCODERS;
    let prepared: PreparedMix | null = null;
    const step = (label: string) => {
      const now = context.now();
      record.timing = startStep(record.timing ?? startTiming(now), label, now);
      context.setTiming(record.timing);
      dispatch({ type: 'export/started', phase: label });
    };
    try {
      const info = formatInfo(options.format);
      const filter = dialogFilter(options.format);
      const destination = context.hasDialog
        ? await services.pickDestination({
            defaultName: defaultFileName(lead.fileName, options),
            filterName: filter.name,
            extension: info.extension,
          })
        : context.typedDestination?.trim() ?? null;
      if (destination === null) return;
      const refused = destinationProblem(destination, options.format);
      if (refused !== null) {
        context.setTiming(null);
        fail(pageError(refused));
        return;
      }
      context.pause();

      const renderId = corrected ? lead.renderId! : '';
      let result: ExportResult;
      if (isPlain(options) && lead.renderId !== null && harmonies.length === 0 && context.leadOffSpans.length === 0 && context.singers.length === 0) {
        step(STEP.writingWav);
        result = await services.exportAudio({ renderId: lead.renderId, destinationPath: destination, format: 'wav' });
      } else {
        step(STEP.capturing);
        encoders = services.startEncoders(options.format, exportSeconds(options, lead, context.singers));
        // Only a mix of more than the vocal alone, or with effects, renders: its context is made
        // while the plug-in states and the chains' renders are on their way, as soon as the
        // vocal's length is known (once, the first time).
        const renders = mixesMore(options, singers);
        const mixAhead = (frames: number) => {
          const [start, end] = rangeFrames(options.range, lead.sampleRateHz, frames);
          if (renders && end > start && prepared === null) prepared = services.prepareMix(end - start, lead.sampleRateHz, options.effects);
        };
        // On the vocal tracks' timeline, the vocal is the session's length, known before any audio is read.
        if (context.singers.length > 0) mixAhead(timelineFrames(lead.sampleRateHz, sessionSeconds(lead, context.singers)));
        const chainKeys = exportChainKeys(options, harmonies.map((harmony) => harmony.id), singers.map((singer) => singer.id));
        const chains = await captureChains(context.chains, options.effects, chainKeys);
        const { sources, keys, scratch } = await captureSources(options, context, { lead, harmonies, singers }, step, chains, mixAhead);
        step(options.instrumental ? STEP.renderingMix : STEP.renderingVocal);
        let mixed = await services.mix(sources, options, prepared);
        const master = chains.get('master');
        if (master !== undefined) {
          step(STEP.renderingMaster);
          const key = await heardKey(master, 'master', keys);
          const [start, end] = rangeFrames(options.range, mixed.sampleRate, key?.[0]?.length ?? 0);
          const cut = key === null ? null : key.map((channel) => channel.slice(start, end));
          const spec = exportSpec(master, context.chains!.markers, options.range?.startSeconds ?? 0);
          // The mix is made for this export alone and replaced by the render.
          const bytes = await renderThrough(services, spec, mixed.channels, mixed.sampleRate, cut, true);
          const rendered = { channels: (await services.decode(bytes, mixed.sampleRate)).channels, sampleRate: mixed.sampleRate };
          releaseMix(mixed);
          mixed = rendered;
        }
        // The mix and the master's keys are made: the song-length copies made for them go now,
        // not at some later collection.
        release(scratch);
        step(info.extension === 'mp3' ? STEP.encodingMp3 : STEP.encodingWav);
        const bytes = await services.encode(mixed, options.format, encoders);
        step(STEP.saving);
        result = await services.writeExport(bytes, destination, renderId);
      }
      if (record.timing !== null) context.setTiming(finishTiming(record.timing, context.now()));
      dispatch({ type: 'export/succeeded', result });
    } catch (failure) {
      context.setTiming(record.timing === null ? null : finishTiming(record.timing, context.now()));
      // The page's own steps (reading, decoding, mixing, encoding) raise errors, some of them in
      // the offline render's frame; only what the command client rejected with is an error value.
      const raised = raisedText(failure);
      fail(raised === null ? normaliseError(failure, OPERATION) : pageError(raised));
    } finally {
      encoders.end();
      (prepared as PreparedMix | null)?.close();
    }
  }, undefined);
}

/**
 * Whether the vocal is mixed with more than itself (the backing, other singers) or through the
 * mix's effects: only then does the mix render, levelling the vocal against the rest.
 */
function mixesMore(options: ExportOptions, singers: readonly SingerInput[]): boolean {
  return options.effects || options.instrumental || singers.length > 0;
}

/** The signals a sidechain may hear: the vocal and the backing at their mix gains. */
interface SidechainKeys extends SidechainPair {
  levels: [number, number];
}

/** The voices taking part: the lead, the unmuted harmony tracks and the unmuted singers. */
interface Voices {
  lead: ExportLead;
  harmonies: readonly HarmonyInput[];
  singers: readonly SingerInput[];
}

/**
 * Decodes and lines up what the offline mix needs: the singers on their bus, the lead with the
 * harmony bus, the backing, each through its chain where one is active.
 */
async function captureSources(
  options: ExportOptions,
  context: ExportJobContext,
  { lead, harmonies, singers: singerInputs }: Voices,
  step: (label: string) => void,
  chains: ReadonlyMap<string, PluginChain>,
  mixAhead: (frames: number) => void,
): Promise<{ sources: ExportSources; keys: SidechainKeys; scratch: Float32Array[] }> {
  const { services, mix } = context;
  step(STEP.loading);
  const rate = lead.sampleRateHz;
  const corrected = options.vocal === 'corrected';
  const onTimeline = context.singers.length > 0;
  const length = sessionSeconds(lead, context.singers);
  const lay = async (audio: DecodedAudio): Promise<DecodedAudio> =>
    onTimeline ? { channels: await placeSliced(audio.channels, timelineFrames(rate, length), 0), sampleRate: rate } : audio;
  const held = context.held;
  // The lead as the page plays it is padded to the song's length: on the session timeline it is
  // exactly the lead laid there. Without the timeline the file's own length counts: the recording's
  // frames, which its every render keeps, where the padding to the song's length rounds them up.
  const leadAudio = async (kind: 'original' | 'corrected', id: string, fetch: () => Promise<Uint8Array>): Promise<DecodedAudio> => {
    const frames = Math.max(0, Math.ceil(length * rate));
    const kept = held?.lead(kind, id, rate) ?? null;
    if (kept !== null && kept.length > 0 && kept.every((channel) => channel.length === frames)) {
      const own = onTimeline ? frames : Math.max(0, Math.round(lead.durationSeconds * rate));
      // Views, never copies: the mix copies what it keeps, and the page's buffers stay as they are.
      return { channels: kept.map((channel) => (own === frames ? channel : channel.subarray(0, own))), sampleRate: rate };
    }
    return lay(await services.decode(await fetch(), rate));
  };

  // The recording is read where it is the vocal, or where the vocal is levelled against what is
  // mixed with it (the backing, other singers, the mix's effects) and the recording's peak counts.
  // The corrected vocal alone is handed on by the mix as it is: there the recording changes nothing.
  const levelledMix = mixesMore(options, singerInputs);
  // The lead's recording and its render are fetched and read at once.
  const originalWork = !corrected || levelledMix ? leadAudio('original', lead.assetId, () => services.originalAudio(lead.assetId)) : null;
  const renderWork = corrected ? leadAudio('corrected', lead.renderId!, () => services.correctedAudio(lead.renderId!)) : null;
  // Awaited below once the recording is in; a failure of the recording is the one reported.
  renderWork?.catch(() => {});
  const original = originalWork === null ? null : await originalWork;
  // The song's frames, for the singers' bus and the backing: both come only with the recording.
  const frames = original?.channels[0]?.length ?? 0;

  // Each singer on the session timeline at its offset, panned at unit gain; its level applies on the bus.
  const placed: BusSinger[] = [];
  let singerPeak = 0;
  for (const singer of singerInputs) {
    if (singer.assetId === null) continue;
    const rendered = corrected && singer.renderId !== null;
    const audioId = rendered ? singer.renderId! : singer.assetId;
    const kept = held?.singer(singer.id, audioId, rate) ?? null;
    let channels: readonly Float32Array[];
    let peak: number;
    if (kept !== null) {
      ({ channels, peak } = kept);
    } else {
      const bytes = rendered ? await services.correctedAudio(audioId) : await services.originalAudio(audioId);
      channels = (await services.decode(bytes, rate)).channels;
      peak = await peakSliced(channels);
    }
    const gain = trackGain(singer);
    singerPeak += peak * gain;
    const shift = Math.round(singer.offsetSeconds * rate);
    const panned = () => panSingerSliced(channels, singer.pan, timelineFrames(rate, length), shift);
    placed.push({ id: singer.id, name: singer.name, channels, shift, pan: singer.pan, panned, gain });
  }

  let vocal: DecodedAudio = renderWork === null ? { channels: await copiesSliced(original!.channels), sampleRate: rate } : await renderWork;
  if (context.leadOffSpans.length > 0) vocal = { ...vocal, channels: applyLeadOff(vocal.channels, rate, context.leadOffSpans) };
  // The mix's vocal is this one through its chain, of the same length: off the timeline, the file's.
  mixAhead(vocal.channels[0]?.length ?? 0);
  const voices = harmonies.map((harmony) => ({ id: harmony.id, samples: harmony.voice.samples!, pan: harmony.pan, gain: trackGain(harmony) }));

  let backing: DecodedAudio | null = null;
  let aligned: DecodedAudio | null = null;
  if (mix.backing !== null && (options.instrumental || options.effects)) {
    const kept = held?.backing(mix.backing, rate) ?? null;
    backing = kept !== null ? { channels: [...kept], sampleRate: rate } : await services.decode(mix.backing.slice(), rate);
    // The backing on the recording's frames, copied in slices of the page's time.
    aligned = { channels: await placeSliced(backing.channels, frames, Math.round(mix.offset * rate)), sampleRate: rate };
  }
  if (options.instrumental && aligned === null) throw new Error(JOB_NO_BACKING);

  // The levels, which count the vocal with the harmony voices beside it. Summing the voices is
  // song-length work on this thread, so it waits until the chain renders that need no key have
  // started; a render whose key needs the levels makes them first. The levels need only the sum's
  // peak; the sum itself is made only for a keyed instrumental chain, which hears it.
  const levelled = once(async () => {
    const levels = {
      vocalLevel: mix.vocalLevel,
      backingLevel: mix.backingLevel,
      vocalPeak: Math.max(original === null ? 0 : await peakSliced(original.channels), await withHarmoniesPeak(vocal.channels, voices)),
      backingPeak: backing === null ? 0 : await peakSliced(backing.channels),
      singerPeak,
      ceiling: CEILING,
    };
    return { levels, gains: mixGains(levels, aligned !== null), k: mixScale(levels, aligned !== null) };
  });
  const withVoices = once(() => withHarmonies(vocal.channels, voices));
  const vocalLength = vocal.channels[0]?.length ?? 0;
  const exported = vocal.channels;
  const backingKey = once(async () => (aligned === null ? null : scaledTo(aligned.channels, (await levelled()).gains[1], vocalLength)));
  const leadKeys: SidechainPair = { vocal: once(async () => scaledTo(exported, (await levelled()).gains[0], vocalLength)), backing: backingKey };

  // The back end renders two chains at a time. The singer's render goes first, since the singers
  // after it are summed on this thread only once it is back; then the harmony voices' first
  // render, which has the voices' summing on this thread before it; the lead's chains queue
  // behind both. A render's key is made first, in slices of the page's time, so each of the two
  // passes its turn on once its first request is on its way.
  let singerSent: () => void = () => {};
  const singerTurn = new Promise<void>((resolve) => (singerSent = resolve));
  let harmonySent: () => void = () => {};
  const harmonyTurn = new Promise<void>((resolve) => (harmonySent = resolve));
  if (!placed.some((singer) => chains.has(singerChainKey(singer.id)))) singerSent();
  const markers = context.chains?.markers ?? [];
  // `handedOver`: the channels were made for this render alone (a panned singer or voice, the
  // harmony bus) and go to the request without a copy.
  const through = async (chain: PluginChain, key: ChainKey, channels: readonly Float32Array[], pair: SidechainPair, handedOver = false) => {
    const heard = await heardKey(chain, key, pair);
    const singer = key.startsWith('singer:');
    const harmony = !singer && key !== 'vocal' && key !== 'instrumental';
    if (harmony) await singerTurn;
    // Handing a song's samples to the request's worker copies them: a slice of the page's time.
    await breathe();
    const rendered = renderThrough(services, exportSpec(chain, markers), channels, rate, heard, handedOver);
    if (singer) singerSent();
    else if (harmony) harmonySent();
    return (await services.decode(await rendered, rate)).channels;
  };
  // Only the singers' and the harmony voices' own copies come this way.
  const withLeadKeys: ChainRun = (chain, key, channels) => through(chain, key, channels, leadKeys, true);

  // The singer bus, the lead's chains and the harmony bus take nothing from one another (only a
  // keyed instrumental chain hears the singers), so their renders all start now and the back end
  // runs them side by side. The steps still follow one another in their order: each shows while
  // the run waits for that work, which may have started, or ended, under an earlier step.
  const singerWork = singerInputs.length === 0 ? Promise.resolve(null) : singerBus(placed, frames, chains, withLeadKeys, (name) => step(singerEffectsStep(name)));
  void singerWork.then(singerSent, singerSent);
  const mixIn = async (channels: readonly Float32Array[]) => {
    const { gains, k } = await levelled();
    return singerMixIn(await scaledTo(channels, gains[0], vocalLength), await singerWork, k);
  };

  const vocalChain = chains.get('vocal');
  const instrumentalChain = options.instrumental ? chains.get('instrumental') : undefined;
  const vocalRun = async (): Promise<Float32Array[]> => {
    if (vocalChain === undefined) return vocal.channels;
    const keyed = sidechainSource(vocalChain, 'vocal') !== null && aligned !== null;
    if (keyed || context.leadOffSpans.length > 0 || context.singers.length > 0) return through(vocalChain, 'vocal', vocal.channels, leadKeys);
    return (await services.decode(await services.chainAudio(lead.renderId!, exportSpec(vocalChain, markers)), rate)).channels;
  };
  const instrumentalRun = async (): Promise<Float32Array[] | null> => {
    if (!options.instrumental || aligned === null) return null;
    if (instrumentalChain === undefined) return aligned.channels;
    // The instrumental chain's sidechain hears the vocal mix (never the backing it processes),
    // made only when the chain has one.
    const byVocal: SidechainPair = { ...leadKeys, vocal: once(async () => mixIn(await withVoices())) };
    return through(instrumentalChain, 'instrumental', aligned.channels, byVocal);
  };
  // The harmony voices are summed on this thread, song-length work in one stretch: the singer's
  // render is on its way to the back end first, so that the two overlap.
  await singerTurn;
  // Settles once the voices are on the bus, as the bus chain's render starts.
  let summed: () => void = () => {};
  const voicesSummed = new Promise<void>((resolve) => (summed = resolve));
  // Settles as the harmony voices' first render starts, or once their bus is made without one.
  let rendering: () => void = () => {};
  const harmonyStarted = new Promise<void>((resolve) => (rendering = resolve));
  const harmonyRun: ChainRun = (chain, key, channels) => {
    rendering();
    return withLeadKeys(chain, key, channels);
  };
  // Each voice through its own chain where one is active, then the bus through its chain.
  const busVoices = voices.map((voice) => {
    const key = harmonyChainKey(voice.id);
    const chain = chains.get(key);
    return { ...voice, chain: chain === undefined ? undefined : (channels: Float32Array[]) => harmonyRun(chain, key, channels) };
  });
  const busChain = chains.get('harmonies');
  const harmonyWork =
    voices.length === 0
      ? Promise.resolve(null)
      : sumHarmonyBus(
          vocalLength,
          busVoices,
          busChain === undefined
            ? undefined
            : (sum) => {
                summed();
                return harmonyRun(busChain, 'harmonies', sum);
              },
          inSlices,
        );
  void harmonyWork.then(rendering, rendering);
  void harmonyWork.then(harmonySent, harmonySent);
  const leadTurn = Promise.all([harmonyStarted, singerTurn, harmonyTurn]);
  const vocalWork = leadTurn.then(vocalRun);
  const instrumentalWork = leadTurn.then(instrumentalRun);
  // Whichever fails first in time, the failure reported is the first in the steps' order; the
  // others are still awaited below or left to settle unheard.
  for (const work of [singerWork, vocalWork, instrumentalWork, harmonyWork]) work.catch(() => {});
  await harmonyStarted;
  const { levels, gains, k } = await levelled();

  const singers = await singerWork;
  // The decoded singers are on the bus now.
  placed.length = 0;
  // The page's own song-length copies made for this export alone, which nothing else holds once
  // the mix and the master are made: the singer bus, the backing laid on the song and the lead
  // with the harmony bus.
  const copies: Float32Array[] = [...(singers ?? []), ...(aligned?.channels ?? [])];

  if (vocalChain !== undefined || instrumentalChain !== undefined) {
    step(
      vocalChain !== undefined && instrumentalChain !== undefined
        ? STEP.renderingChains
        : vocalChain !== undefined
          ? STEP.renderingVocalChain
          : STEP.renderingInstrumentalChain,
    );
  }
  // Both run at once; a vocal failure is the one reported when both fail.
  const [vocalResult, instrumentalResult] = await Promise.allSettled([vocalWork, instrumentalWork]);
  if (vocalResult.status === 'rejected') throw vocalResult.reason;
  if (instrumentalResult.status === 'rejected') throw instrumentalResult.reason;
  let processed = vocalResult.value;
  const instrumental = instrumentalResult.value;
  // A chain's render is this export's own, given back with the copies; the lead and the laid
  // backing a chain did not run over are what they were.
  if (processed !== vocal.channels) copies.push(...processed);
  if (instrumental !== null && instrumental !== aligned?.channels) copies.push(...instrumental);

  if (voices.length > 0) {
    step(harmonyVoicesStep(voices.length));
    await Promise.race([voicesSummed, harmonyWork]);
    if (chains.has('harmonies')) step(STEP.renderingHarmonyBus);
    const bus = (await harmonyWork)!;
    // The vocal chain's render is this export's own and already two sides of one length: it takes
    // the bus in place. The lead itself stays as the page holds it.
    const own = vocalChain !== undefined && processed.length === 2 && processed[0] !== processed[1] && processed[0]!.length === processed[1]!.length;
    if (!own) {
      processed = await stereoCopy(processed, processed[0]?.length ?? 0);
      copies.push(...processed);
    }
    await addIntoSliced(processed, bus, 1);
    // The bus, a sum or its chain's render, is made for this export alone and is on the vocal now.
    release(bus);
  }

  return {
    sources: {
      vocal: asSource({ channels: processed, sampleRate: rate }),
      backing: instrumental === null ? null : asSource({ channels: instrumental, sampleRate: rate }),
      singers: singers === null ? null : asSource({ channels: singers, sampleRate: rate }),
      ...levels,
      effects: mix.effects ?? DEFAULT_MIX_EFFECTS,
    },
    keys: {
      vocal: once(async () => singerMixIn(await scaledTo(processed, gains[0], vocalLength), singers, k)),
      backing: once(async () => (instrumental === null ? backingKey() : scaledTo(instrumental, gains[1], vocalLength))),
      levels: gains,
    },
    scratch: copies,
  };
}
