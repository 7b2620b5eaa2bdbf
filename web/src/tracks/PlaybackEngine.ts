// The page's audio engine: one audio context per lead recording with the mix processor in it.
// It decodes the original and corrected lead and the backing, feeds every track into the
// processor's inputs on the context's clock, and runs the transport: play, pause, seek, speed,
// a latency-compensated position, the click, note auditions and cross-fades to new renders.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import type { ChainKey, ChainReport } from '../domain/chain';
import { DEFAULT_GRID } from '../domain/barGrid';
import type { Speed } from '../domain/frame';
import { mixAudibility, type AudibleVoice } from '../domain/harmony/model';
import { gainPreviewRegions, type BakedGainRegion } from '../domain/noteGain/regions';
import { DesktopService, normaliseError } from '../shell';
import type { MixMeters, NoteGainLaneNumber, SongClock } from '../domain/mix';
import { MAX_CEILING } from '../workers/mix/VocalEffects';
import type { EngineInputs, PlaybackVoice } from '../domain/playback/inputs';
import { needsStream } from './liveChains';
import { CLICK_RATE, MetronomeClick } from './metronome';
import { MixProcessorHost } from './MixProcessorHost';
import { alignBacking } from '../song/timeline';
import { changesOrWhole, decodeBuffer, streamBuffer, takeDecoded, type StreamOptions } from '../song/decodeAudio';
import { bufferPeak, mixedPeaks, type PeakColumn } from './waveform';

export const MIX_STOPPED = 'The live mix processor stopped. Reopen this session to retry.';
export const MIX_NOT_STARTED = 'The live mix engine could not start. Reopen this session to retry.';
export const ORIGINAL_FAILED = 'The original WAV could not be prepared for playback.';
export const CORRECTED_FAILED = 'The corrected WAV could not be prepared for playback. Try rendering again.';
export const BACKING_FAILED = 'The backing track could not be prepared. Choose another audio file.';
export const PLAY_FAILED = 'Playback could not start. Check the audio output and try again.';
export const MIX_LOADING = 'The mix is still loading.';
export const CHAIN_FAILED = 'A plugin chain could not load.';

const START_AHEAD = 0.02;
/** The furthest a start is pushed ahead when the audio thread keeps overtaking the scheduling. */
const LATEST_AHEAD = 0.32;
const QUANTUM = 128;
/** The block the audio thread renders now and the next one, which may not see a new source yet. */
const UNSAFE_FRAMES = 2 * QUANTUM;
const AUDITION_AHEAD = 0.015;
const CLICK_AHEAD = 0.01;
const RAMP = 0.008;
const CROSSFADE = 0.012;
const GLIDE = 0.01;
const POSITION_REFRESH_MS = 200;
const SPEEDS: readonly Speed[] = [0.25, 0.5, 0.75, 1];
const CLICK_SHARE = 0.25;
const DEFAULT_CLICK_LEVEL = 0.4;
const NO_METERS: MixMeters = Object.freeze({ compressionDb: 0, spaceDb: 0, limitingDb: 0, spaceBands: [] }) as MixMeters;

/** Decoded audio the engine holds at its context's rate, for work that would otherwise decode it again. */
export interface HeldLeadAudio {
  /** The lead's recording, padded with silence to the song's length. */
  original: { assetId: string; buffer: AudioBuffer } | null;
  /** The lead's latest render in the engine, padded likewise. */
  corrected: { renderId: string; buffer: AudioBuffer } | null;
  /** The backing as decoded (not aligned), with the bytes it was decoded from. */
  backing: { bytes: Uint8Array; buffer: AudioBuffer } | null;
}

export interface PlaybackEngine {
  ready: boolean;
  error: string | null;
  originalReady: boolean;
  correctedReady: boolean;
  playing: boolean;
  position: number;
  currentPosition: () => number;
  seek: (seconds: number) => void;
  pause: () => void;
  stop: () => void;
  playPause: () => void;
  speed: Speed;
  setSpeed: (speed: Speed) => void;
  loadedAssetId: string | null;
  mixReady: boolean;
  mixMeters: MixMeters;
  /** The original lead's waveform columns. */
  peaks: readonly PeakColumn[];
  originalBuffer: AudioBuffer | null;
  backingBuffer: AudioBuffer | null;
  backingReady: boolean;
  backingError: string | null;
  /** Pauses, places the backing at a trial offset and plays from `position`. */
  auditionOffset: (offset: number, position?: number) => void;
  beginNotePreview: () => () => boolean;
  auditionNote: (wav: Uint8Array, startSeconds: number, allowed: () => boolean) => Promise<boolean>;
  stopNotePreview: () => void;
  /** A new render of the lead is coming: its audio is read at once, while the page updates. */
  prepareCorrected: (renderId: string, current: () => boolean) => void;
  auditioningNote: boolean;
  pluginError: string | null;
  setPluginError: (message: string | null) => void;
  latencySeconds: number;
  /** What each running chain reports, by chain key. */
  chainReports: Readonly<Record<string, ChainReport>>;
  /** Opens a slot's plug-in window; resolves with the state it was closed with. */
  editChainSlot: (key: ChainKey, slot: string) => Promise<string>;
  reloadChain: (key: ChainKey) => Promise<void>;
  snapshotChain: (key: ChainKey) => Promise<Record<string, string> | null>;
  heldAudio: () => HeldLeadAudio;
}

interface Voice {
  source: AudioBufferSourceNode;
  gain: GainNode;
  buffer: AudioBuffer;
}

/** A voice's source for a start, made and connected before the start time is chosen. */
interface VoicePlayer {
  voice: PlaybackVoice;
  buffer: AudioBuffer;
  source: AudioBufferSourceNode;
  gain: GainNode;
}

interface Retiring {
  source: AudioBufferSourceNode;
  gain: GainNode;
  lane: NoteGainLaneNumber;
  base: readonly BakedGainRegion[];
  end: number;
}

interface Exposed {
  playing: boolean;
  position: number;
  error: string | null;
  playError: string | null;
  mixReady: boolean;
  meters: MixMeters;
  originalReady: boolean;
  correctedReady: boolean;
  backingReady: boolean;
  backingError: string | null;
  auditioning: boolean;
  pluginError: string | null;
  latency: number;
  chainReports: Readonly<Record<string, ChainReport>>;
  /** Every chain sync since the last change has settled. */
  pluginReady: boolean;
}

const INITIAL: Exposed = {
  playing: false, position: 0, error: null, playError: null, mixReady: false, meters: NO_METERS, originalReady: false,
  correctedReady: false, backingReady: false, backingError: null, auditioning: false, pluginError: null, latency: 0,
  chainReports: {}, pluginReady: false,
};

/**
 * A lead source read as its bytes arrive straight into one buffer padded to the song's length,
 * with its peak; the read stops as soon as `wanted` turns false. `reuse` may give up a buffer to
 * be filled in place.
 */
interface Decoded {
  buffer: AudioBuffer;
  peak: number;
}

function decodeLead(
  record: EngineRecord, stream: ReadableStream<Uint8Array>, wanted: () => boolean, reuse?: StreamOptions['reuse'], base?: StreamOptions['base'],
): Promise<Decoded> {
  return streamBuffer(record.context, stream, { frames: Math.ceil(record.duration * record.context.sampleRate), wanted, reuse, base });
}

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
}

/**
 * The level scale that keeps the predicted peak of the mix under the ceiling, and that ceiling:
 * 0.98 less the click's share while the click plays.
 */
export function headroom(
  leadPeak: number, vocalLevel: number, voices: readonly { peak: number; gain: number; vocal: boolean }[],
  backing: { peak: number; level: number } | null, click: number | null,
): { scale: number; ceiling: number } {
  let predicted = leadPeak * vocalLevel;
  for (const voice of voices) predicted += voice.peak * voice.gain * (voice.vocal ? 1 : vocalLevel);
  if (backing !== null) predicted += backing.peak * backing.level;
  const ceiling = MAX_CEILING - (click === null ? 0 : click * CLICK_SHARE);
  return { scale: predicted > ceiling ? ceiling / predicted : 1, ceiling };
}

/**
 * A start `lead` seconds from now, on a frame boundary: sources then play their samples as they
 * are rather than interpolated between frames.
 */
function ahead(context: BaseAudioContext, lead: number): number {
  return Math.ceil((context.currentTime + lead) * context.sampleRate) / context.sampleRate;
}

/** The context's frame at a context time. */
function frameAt(context: BaseAudioContext, seconds: number): number {
  return Math.round(seconds * context.sampleRate);
}

/**
 * Whether a start placed `lead` seconds ahead at `at` must be placed again further ahead: the
 * audio thread may have reached `at` before its sources were all in place, and a later place is
 * still allowed. A source whose start time has passed begins at the next block from its offset
 * unchanged, so on a busy page one track of a start could play out of step with the others and
 * with the song clock the processor follows.
 */
function overtaken(context: BaseAudioContext, at: number, lead: number): boolean {
  return lead < LATEST_AHEAD && frameAt(context, at) < frameAt(context, context.currentTime) + UNSAFE_FRAMES;
}

/** The audition envelope's corners for a length in context seconds. */
export function auditionEnvelope(length: number): { fadeIn: number; fadeOut: number; end: number } {
  return { fadeIn: Math.min(RAMP, length / 3), fadeOut: Math.max(length - RAMP, length / 3), end: length };
}

/**
 * The live mix's context at the lead's rate, where the webview allows it: every track is read at
 * that rate and the output device's resampling is left to the webview. A rate it refuses gets its
 * own rate, and the tracks are then decoded (and resampled) by its decoder.
 */
function mixContext(rate: number | null): AudioContext {
  if (rate !== null && Number.isFinite(rate) && rate > 0) {
    try {
      return new AudioContext({ sampleRate: rate });
    } catch {
      // below: the webview's own rate
    }
  }
  return new AudioContext();
}

/** One opened lead recording: its context, processor, decoded sources and transport. */
class EngineRecord {
  readonly context: AudioContext;
  host: MixProcessorHost | null = null;
  clickDelay: DelayNode;
  original: AudioBuffer | null = null;
  corrected: AudioBuffer | null = null;
  correctedId: string | null = null;
  /** The latest render of the lead being read (or read), which an ask for the same render takes over. */
  reading: { renderId: string; read: Promise<Decoded> } | null = null;
  peaks = { original: null as number | null, corrected: null as number | null };
  source: AudioBufferSourceNode | null = null;
  gain: GainNode | null = null;
  voiceLane: NoteGainLaneNumber = 0;
  voiceLevel = 1;
  noteGainBase: readonly BakedGainRegion[] = [];
  correctedBase: readonly BakedGainRegion[] = [];
  retiring: Retiring | null = null;
  pendingCorrected: { buffer: AudioBuffer; base: readonly BakedGainRegion[] } | null = null;
  offset = 0;
  started = 0;
  previewEnd: number | null = null;
  backingRaw: AudioBuffer | null = null;
  /** The backing and the original the backing was last prepared for. */
  backingFor?: { id: string | null; original: AudioBuffer | null };
  /** The bytes `backingRaw` was decoded from. */
  backingBytes: Uint8Array | null = null;
  backingBuffer: AudioBuffer | null = null;
  backingPeak = 0;
  backingSource: AudioBufferSourceNode | null = null;
  backingGain: GainNode | null = null;
  alignment = 0;
  backingLevel = 0;
  voices = new Map<string, Voice>();
  clickSource: AudioBufferSourceNode | null = null;
  clickGain: GainNode | null = null;
  clickBuffer: AudioBuffer | null = null;
  clickKey = '';
  closed = false;
  /** The listener that resumes the context inside the user's next gesture, while it is not running. */
  wake: (() => void) | null = null;
  /** The latest resume asked for inside a gesture; one asked for outside may never settle. */
  waking: Promise<void> | null = null;
  peakColumns: PeakColumn[] = [];
  /** The corrected source plays (and no audition). */
  playingCorrected = false;

  constructor(readonly assetId: string, readonly duration: number, public speed: Speed, rate: number | null) {
    this.context = mixContext(rate);
    this.clickDelay = this.freshDelay(0);
  }

  freshDelay(latency: number): DelayNode {
    const delay = this.context.createDelay(5);
    delay.delayTime.value = Math.min(5, latency);
    delay.connect(this.context.destination);
    return delay;
  }
}

function sameMeters(a: MixMeters, b: MixMeters): boolean {
  return (
    a.compressionDb === b.compressionDb &&
    a.spaceDb === b.spaceDb &&
    a.limitingDb === b.limitingDb &&
    a.spaceBands.length === b.spaceBands.length &&
    a.spaceBands.every((band, i) => band.reductionDb === b.spaceBands[i]!.reductionDb)
  );
}

/** A chain failure's message for the page: the back end's sentence, or a general one. */
function chainFailureText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : normaliseError(failure, 'vst3').message;
  return message === '' ? CHAIN_FAILED : message;
}

/** Stops listening for the gesture that resumes the record's context. */
function disarmGesture(record: EngineRecord): void {
  if (record.wake === null) return;
  document.removeEventListener('pointerdown', record.wake, true);
  document.removeEventListener('keydown', record.wake, true);
  record.wake = null;
}

/** The record holds no running source any more. */
function forgetSources(record: EngineRecord): void {
    record.source = null;
    record.gain = null;
    record.backingSource = null;
    record.backingGain = null;
    record.clickSource = null;
    record.clickGain = null;
    record.retiring = null;
    record.voices.clear();
}

/** The whole engine state outside React: inputs land here, React only renders the exposed part. */
class EngineCore {
  record: EngineRecord | null = null;
  inputs: EngineInputs;
  exposed: Exposed = { ...INITIAL };
  generation = 0;
  speed: Speed = 1;
  private refresh: ReturnType<typeof setInterval> | null = null;

  constructor(inputs: EngineInputs, private readonly changed: () => void) {
    this.inputs = inputs;
  }

  set(patch: Partial<Exposed>): void {
    this.exposed = { ...this.exposed, ...patch };
    this.changed();
  }

  // ---- Opening and closing -------------------------------------------------------------

  open(assetId: string, duration: number, rate: number | null = null): void {
    this.generation += 1;
    this.exposed = { ...INITIAL };
    let record: EngineRecord;
    try {
      record = new EngineRecord(assetId, duration, this.speed, rate);
    } catch {
      this.set({ error: MIX_NOT_STARTED });
      return;
    }
    this.record = record;
    this.armGesture(record);
    // The webview may also suspend a running context (another device, a sleep); the next press resumes it.
    record.context.onstatechange = () => {
      if (!this.live(record)) return;
      if (record.context.state === 'running') disarmGesture(record);
      else this.armGesture(record);
    };
    record.backingLevel = this.inputs.mix.backingLevel;
    record.alignment = this.inputs.mix.offset;
    this.changed();
    MixProcessorHost.create(record.context, {
      // Meters arrive ten times a second; the page only redraws when they moved.
      meters: (meters) => this.live(record) && !sameMeters(meters, this.exposed.meters) && this.set({ meters }),
      failed: () => {
        if (!this.live(record)) return;
        this.pause();
        this.set({ mixReady: false, error: MIX_STOPPED });
      },
      status: (text) => this.live(record) && this.set({ pluginError: text }),
      latency: (seconds) => {
        if (!this.live(record)) return;
        record.clickDelay.delayTime.value = Math.min(5, seconds);
        this.set({ latency: seconds });
      },
      report: (key, report) => {
        if (!this.live(record)) return;
        const { [key]: _old, ...others } = this.exposed.chainReports;
        this.set({ chainReports: report === null ? others : { ...others, [key]: report } });
      },
    }).then(
      (host) => {
        if (!this.live(record)) {
          host.close();
          return;
        }
        record.host = host;
        this.postNoteGains();
        this.postVoices();
        host.leadMute(this.inputs.leadOffSpans ?? []);
        this.postAudibility();
        this.postEffects();
        this.set({ mixReady: true });
        this.syncChains();
      },
      () => this.live(record) && this.set({ error: MIX_NOT_STARTED }),
    );
    DesktopService.originalAudioStream({ assetId })
      .then((stream) => decodeLead(record, stream, () => this.live(record)))
      .then(
        ({ buffer, peak }) => {
          if (!this.live(record)) return;
          record.original = buffer;
          record.peaks.original = peak;
          record.peakColumns = mixedPeaks(channelsOf(buffer));
          this.set({ originalReady: true });
          this.backingChanged();
        },
        () => this.live(record) && this.set({ playError: ORIGINAL_FAILED }),
      );
  }

  close(): void {
    const record = this.record;
    if (record === null) return;
    this.generation += 1;
    record.closed = true;
    disarmGesture(record);
    this.stopAll(record);
    record.host?.close();
    void record.context.close().catch(() => {});
    this.record = null;
    this.stopRefresh();
  }

  live(record: EngineRecord): boolean {
    return this.record === record && !record.closed;
  }

  /**
   * Until the context runs, resumes it inside the user's next pointer or key press: a webview
   * may leave a resume asked for outside a gesture pending for ever, and auditions ask after awaits.
   */
  armGesture(record: EngineRecord): void {
    if (record.wake !== null || record.context.state === 'running' || typeof document === 'undefined') return;
    const wake = () => {
      if (!this.live(record) || record.context.state === 'running') {
        disarmGesture(record);
        return;
      }
      const waking = record.context.resume();
      record.waking = waking;
      waking.then(
        () => {
          if (record.waking === waking) record.waking = null;
          if (record.context.state === 'running') disarmGesture(record);
        },
        () => record.waking === waking && (record.waking = null),
      );
    };
    record.wake = wake;
    document.addEventListener('pointerdown', wake, true);
    document.addEventListener('keydown', wake, true);
  }

  /** Whether the context runs, after a resume asked for in a gesture settled; never waits on any other. */
  private async awake(record: EngineRecord): Promise<boolean> {
    if (record.context.state !== 'running' && record.waking !== null) await record.waking.catch(() => {});
    if (record.context.state === 'running') return true;
    if (this.live(record)) this.armGesture(record);
    return false;
  }

  // ---- Sources -------------------------------------------------------------------------

  /**
   * Starts reading a new render of the lead that the page is about to show, so that its audio comes
   * in while the page updates; the page's own ask for it (`correctedChanged`) then takes this read
   * over. `current` tells whether it is still the lead's latest render: once it is not, the read stops.
   */
  prepareCorrected(renderId: string, current: () => boolean): void {
    const record = this.record;
    if (record === null || record.correctedId === renderId || record.reading?.renderId === renderId || !current()) return;
    this.readCorrected(record, renderId, () => this.live(record) && (this.inputs.renderId === renderId || current()));
  }

  private readCorrected(record: EngineRecord, renderId: string, wanted: () => boolean): Promise<Decoded> {
    const reuse = (channels: number, length: number) => this.giveUpCorrected(record, channels, length);
    const whole = () => DesktopService.correctedAudioStream({ renderId }).then((stream) => decodeLead(record, stream, wanted, reuse));
    // With the render it replaced held, only the frames that differ from it are read: a note edit
    // changes seconds of a song, not the whole file. Should that render be gone meanwhile, the
    // whole file is read after all.
    const base = record.corrected !== null ? record.correctedId : null;
    const read =
      base === null
        ? whole()
        : changesOrWhole(
            () =>
              DesktopService.correctedAudioStream({ renderId, baseRenderId: base }).then((stream) =>
                decodeLead(record, stream, wanted, reuse, (channels, length) => this.changeBase(record, base, channels, length)),
              ),
            whole,
            wanted,
          );
    // A failure is reported by whoever asks for the render; a read nobody asks for is dropped.
    read.catch(() => {});
    record.reading = { renderId, read };
    return read;
  }

  correctedChanged(renderId: string | null): void {
    const record = this.record;
    if (record === null) return;
    if (renderId === null) {
      record.corrected = null;
      record.correctedId = null;
      record.reading = null;
      this.set({ correctedReady: false });
      return;
    }
    const gains = this.inputs.noteGains;
    const base = gains !== undefined && gains.renderId === renderId ? gains.base : [];
    const wanted = () => this.live(record) && this.inputs.renderId === renderId;
    (record.reading?.renderId === renderId ? record.reading.read : this.readCorrected(record, renderId, wanted))
      .then(
        ({ buffer, peak }) => {
          if (!wanted()) return;
          record.corrected = buffer;
          record.correctedId = renderId;
          record.peaks.corrected = peak;
          record.correctedBase = base;
          if (record.playingCorrected && record.source !== null && record.previewEnd === null) {
            this.crossFade(record, buffer, base);
          } else {
            record.noteGainBase = base;
            this.postNoteGains();
          }
          this.set({ correctedReady: true, playError: null });
        },
        () => wanted() && this.set({ playError: CORRECTED_FAILED }),
      );
  }

  /**
   * The previous render's buffer, taken out of the record to hold the next render, when it has the
   * shape asked for and nothing plays: the lead's sources are stopped (an audition after a drag
   * stops them), so no source reads it; the corrected source is not ready until the new render is in.
   */
  private giveUpCorrected(record: EngineRecord, channels: number, length: number): AudioBuffer | null {
    const old = record.corrected;
    const idle = record.source === null && record.retiring === null && record.pendingCorrected === null;
    if (!this.live(record) || old === null || !idle || old.numberOfChannels !== channels || old.length !== length) return null;
    record.corrected = null;
    record.correctedId = null;
    record.peaks.corrected = null;
    this.set({ correctedReady: false });
    return old;
  }

  /**
   * The held render `base` for a reply of the frames that differ from it: given up to be written
   * over when nothing plays it, else lent to be copied; null when it is not the one held.
   */
  private changeBase(record: EngineRecord, base: string, channels: number, length: number): { buffer: AudioBuffer; own: boolean } | null {
    const held = record.corrected;
    if (!this.live(record) || held === null || record.correctedId !== base) return null;
    const own = this.giveUpCorrected(record, channels, length);
    return own !== null ? { buffer: own, own: true } : { buffer: held, own: false };
  }

  heldAudio(): HeldLeadAudio {
    const record = this.record;
    if (record === null || !this.live(record)) return { original: null, corrected: null, backing: null };
    return {
      original: record.original === null ? null : { assetId: record.assetId, buffer: record.original },
      corrected: record.corrected === null || record.correctedId === null ? null : { renderId: record.correctedId, buffer: record.corrected },
      backing: record.backingRaw === null || record.backingBytes === null ? null : { bytes: record.backingBytes, buffer: record.backingRaw },
    };
  }

  private chosen(record: EngineRecord): AudioBuffer | null {
    return this.inputs.source === 'corrected' ? record.corrected : record.original;
  }

  // ---- Levels ---------------------------------------------------------------------------

  private clickLevel(): number | null {
    const { mix } = this.inputs;
    return mix.metronome === true ? (mix.metronomeLevel ?? DEFAULT_CLICK_LEVEL) : null;
  }

  levels(record: EngineRecord, previewPeak = 0): { lead: number; backing: number; scale: number; ceiling: number } {
    const { mix } = this.inputs;
    const leadPeak = Math.max(record.peaks.original ?? 1, record.peaks.corrected ?? 0, previewPeak);
    const voices = this.inputs.voices ?? [];
    const backing = record.backingBuffer === null ? null : { peak: record.backingPeak, level: mix.backingLevel };
    const { scale, ceiling } = headroom(leadPeak, mix.vocalLevel, voices, backing, this.clickLevel());
    return { lead: mix.vocalLevel * scale, backing: mix.backingLevel * scale, scale, ceiling };
  }

  postVoices(): void {
    const record = this.record;
    if (record === null || record.host === null) return;
    const voices = this.inputs.voices ?? [];
    const { scale, lead } = this.levels(record);
    const audible = this.audibility().audible.voices;
    record.host.voices(voices.map((voice) => ({
      id: voice.id,
      pan: voice.pan,
      gain: audible[voice.id] === true ? voice.gain * (voice.vocal ? scale : lead) : 0,
      vocal: voice.vocal,
      stereo: (voice.buffer?.numberOfChannels ?? 1) > 1,
    })));
  }

  private audibility() {
    const { mix } = this.inputs;
    const voices: AudibleVoice[] = (this.inputs.voices ?? []).map((voice) => ({ id: voice.id, mute: voice.mute, solo: voice.solo }));
    const hasBacking = this.inputs.backing != null;
    return { mix, hasBacking, voices, audible: mixAudibility(mix, hasBacking, voices) };
  }

  postAudibility(): void {
    const record = this.record;
    if (record?.host == null) return;
    const { mix, hasBacking, voices } = this.audibility();
    record.host.monitor(mix, hasBacking, voices);
  }

  postEffects(): void {
    const record = this.record;
    if (record?.host == null) return;
    record.host.update(this.inputs.mix.effects, this.levels(record).ceiling);
  }

  /** Lead and backing levels glide to the current mix; the voices are posted again. */
  applyLevels(): void {
    const record = this.record;
    if (record === null) return;
    const { lead, backing } = this.levels(record);
    const now = record.context.currentTime;
    if (record.gain !== null && record.previewEnd === null) record.gain.gain.setTargetAtTime(lead, now, GLIDE);
    if (record.backingGain !== null && record.previewEnd === null) record.backingGain.gain.setTargetAtTime(backing, now, GLIDE);
    record.voiceLevel = lead;
    record.backingLevel = this.inputs.mix.backingLevel;
    this.postVoices();
  }

  postNoteGains(): void {
    const record = this.record;
    if (record?.host == null) return;
    const gains = this.inputs.noteGains;
    const regions = (base: readonly BakedGainRegion[]) => (gains === undefined ? [] : gainPreviewRegions(base, gains.desired, gains.ids));
    record.host.noteGains(regions(record.noteGainBase), record.voiceLane);
    if (record.retiring !== null) record.host.noteGains(regions(record.retiring.base), record.retiring.lane);
  }

  // ---- Transport ------------------------------------------------------------------------

  currentPosition(withLatency = true): number {
    const record = this.record;
    if (record === null || record.original === null) return 0;
    const playing = record.source !== null;
    const latency = withLatency && record.host !== null ? record.host.latency : 0;
    const elapsed = playing ? record.context.currentTime - record.started - latency : 0;
    let position = record.offset + Math.max(0, elapsed) * record.speed;
    const loop = this.inputs.loop ?? null;
    if (playing && loop != null && record.previewEnd === null && position >= loop.endSeconds) {
      const length = loop.endSeconds - loop.startSeconds;
      if (length > 0) position = loop.startSeconds + ((((position - loop.startSeconds) % length) + length) % length);
    }
    const cap = record.previewEnd ?? record.original.duration;
    return Math.min(position, cap);
  }

  private clock(record: EngineRecord, running: boolean, when: number, offset: number, loop = true): SongClock {
    const range = loop && record.previewEnd === null ? (this.inputs.loop ?? null) : null;
    return { running, when, offset, speed: record.speed, loop: range === null ? null : { ...range } };
  }

  private fadeOut(gain: GainNode | null, source: AudioBufferSourceNode | null, now: number): void {
    if (gain === null || source === null) return;
    gain.gain.cancelScheduledValues(now);
    gain.gain.setValueAtTime(gain.gain.value, now);
    gain.gain.linearRampToValueAtTime(0, now + RAMP);
    source.onended = null;
    try {
      source.stop(now + RAMP + 0.001);
    } catch {
      // Already stopped.
    }
  }

  private stopAll(record: EngineRecord): void {
    for (const node of [record.source, record.backingSource, record.clickSource, record.retiring?.source ?? null, ...[...record.voices.values()].map((v) => v.source)]) {
      if (node === null) continue;
      node.onended = null;
      try {
        node.stop();
      } catch {
        // Never started.
      }
    }
    forgetSources(record);
  }

  /**
   * Takes back a source scheduled for `at`: silently while the audio thread has not reached that
   * block, else with the usual fade.
   */
  private takeBack(record: EngineRecord, gain: GainNode | null, source: AudioBufferSourceNode | null, at: number): void {
    if (gain === null || source === null) return;
    const { context } = record;
    if (frameAt(context, context.currentTime) + QUANTUM > frameAt(context, at)) {
      this.fadeOut(gain, source, context.currentTime);
      return;
    }
    source.onended = null;
    try {
      source.stop();
    } catch {
      // Already stopped.
    }
  }

  /** Takes back every source of a start at `at`; the transport carries on. */
  private withdraw(record: EngineRecord, at: number): void {
    this.takeBack(record, record.clickGain, record.clickSource, at);
    this.takeBack(record, record.backingGain, record.backingSource, at);
    for (const voice of record.voices.values()) this.takeBack(record, voice.gain, voice.source, at);
    this.takeBack(record, record.gain, record.source, at);
    forgetSources(record);
  }

  /** Stops with fades and keeps the position. */
  pause(): void {
    this.generation += 1;
    const record = this.record;
    if (record === null) return;
    if (record.source === null && record.previewEnd === null) return;
    const position = this.currentPosition();
    const now = record.context.currentTime;
    record.host?.flush();
    this.fadeOut(record.clickGain, record.clickSource, now);
    this.fadeOut(record.backingGain, record.backingSource, now);
    for (const voice of record.voices.values()) this.fadeOut(voice.gain, voice.source, now);
    record.clickDelay.disconnect();
    record.clickDelay = record.freshDelay(record.host?.latency ?? 0);
    record.pendingCorrected = null;
    if (record.retiring !== null) this.fadeOut(record.retiring.gain, record.retiring.source, now);
    record.host?.noteClock(this.clock(record, false, now, position), 0);
    record.host?.noteClock(this.clock(record, false, now, position), 2);
    record.host?.transport(this.clock(record, false, now, position));
    this.fadeOut(record.gain, record.source, now);
    forgetSources(record);
    record.offset = position;
    record.previewEnd = null;
    record.playingCorrected = false;
    this.stopRefresh();
    this.set({ playing: false, auditioning: false, position });
  }

  seek(seconds: number): void {
    const record = this.record;
    const wasPlaying = record?.source != null && record.previewEnd === null;
    this.pause();
    if (record === null) return;
    const duration = record.original?.duration ?? 0;
    record.offset = Math.min(Math.max(0, Number.isFinite(seconds) ? seconds : 0), duration);
    this.set({ position: record.offset });
    if (wasPlaying) this.resumeAndStart();
  }

  // ---- Live plug-in chains ---------------------------------------------------------------

  /** Brings every chain stage in line with the mix; the first failure becomes the plug-in error. */
  syncChains(): void {
    const record = this.record;
    const host = record?.host ?? null;
    if (record === null || host === null) return;
    const chains = this.inputs.chains ?? [];
    host.retainChains(chains.map((chain) => chain.key));
    const reports = this.exposed.chainReports;
    if (chains.some((chain) => needsStream(chain, 'corrected') && !Object.hasOwn(reports, chain.key))) this.set({ pluginReady: false });
    const sections = { markers: this.inputs.markers ?? [] };
    void Promise.allSettled(chains.map((chain) => host.syncChain(chain.key, chain.chain, chain.enabled, sections, chain.name))).then((results) => {
      if (!this.live(record)) return;
      const failure = results.find((result) => result.status === 'rejected');
      this.set(failure === undefined ? { pluginReady: true } : { pluginReady: true, pluginError: chainFailureText(failure.reason) });
    });
  }

  async reloadChain(key: ChainKey): Promise<void> {
    const record = this.record;
    const host = record?.host ?? null;
    if (record === null || host === null) return;
    this.set({ pluginError: null });
    try {
      await host.reloadChain(key);
    } catch (failure) {
      if (this.live(record)) this.set({ pluginError: chainFailureText(failure) });
      throw failure;
    }
  }

  ready(): boolean {
    const record = this.record;
    if (record === null || record.host === null) return false;
    if (this.chosen(record) === null) return false;
    if (!this.exposed.pluginReady && (this.inputs.chains ?? []).some((chain) => needsStream(chain, this.inputs.source))) return false;
    return this.inputs.backing == null || record.backingBuffer !== null;
  }

  resumeAndStart(): void {
    const record = this.record;
    if (record === null || !this.inputs.enabled || !this.ready()) return;
    const generation = ++this.generation;
    record.context.resume().then(
      () => {
        if (record.context.state === 'running') disarmGesture(record);
        if (this.live(record) && generation === this.generation) this.start(record);
      },
      () => {
        if (!this.live(record)) return;
        this.pause();
        this.set({ playError: PLAY_FAILED });
      },
    );
  }

  /** A source of a buffer at the current speed into a gain node into a processor input. */
  private player(record: EngineRecord, buffer: AudioBuffer, input: number, destination: AudioNode | null = null): { source: AudioBufferSourceNode; gain: GainNode } {
    const source = record.context.createBufferSource();
    source.buffer = buffer;
    source.playbackRate.value = record.speed;
    const loop = this.inputs.loop ?? null;
    if (loop != null && record.previewEnd === null) {
      source.loop = true;
      source.loopStart = loop.startSeconds;
      source.loopEnd = Math.min(loop.endSeconds, buffer.duration);
    }
    const gain = record.context.createGain();
    gain.gain.value = 0;
    source.connect(gain);
    if (destination !== null) gain.connect(destination);
    else if (record.host !== null) gain.connect(record.host.node, 0, input);
    return { source, gain };
  }

  private rampIn(gain: GainNode, at: number, level: number): void {
    gain.gain.setValueAtTime(0, at);
    gain.gain.linearRampToValueAtTime(level, at + RAMP);
  }

  start(record: EngineRecord, lead = START_AHEAD): void {
    const buffer = this.chosen(record);
    const host = record.host;
    if (buffer === null || host === null) return;
    record.previewEnd = null;
    const corrected = this.inputs.source === 'corrected';
    host.source(corrected);
    const loop = this.inputs.loop ?? null;
    let position = record.offset;
    if (position >= buffer.duration || (loop != null && (position < loop.startSeconds || position >= loop.endSeconds))) {
      position = loop?.startSeconds ?? 0;
    }
    const levels = this.levels(record);
    const lane = record.voiceLane;
    // Every source is made and connected before the start time is chosen: that work can wait for
    // the audio thread, and the starts that follow should be over long before that time comes.
    const { source, gain } = this.player(record, buffer, lane);
    const click = this.clickPlayer(record, position);
    const voices = this.voicePlayers(record, position);
    const backingPlayer = record.backingBuffer !== null && position < record.backingBuffer.duration ? this.player(record, record.backingBuffer, 1) : null;
    const at = ahead(record.context, lead);
    this.rampIn(gain, at, levels.lead);
    record.voiceLevel = levels.lead;
    if (corrected) record.noteGainBase = record.correctedBase;
    this.postNoteGains();
    host.noteClock(this.clock(record, corrected, at, position), lane);
    host.transport(this.clock(record, true, at, position));
    source.start(at, position);
    source.onended = () => this.sourceEnded(record, source);
    record.source = source;
    record.gain = gain;
    record.playingCorrected = corrected;
    record.offset = position;
    record.started = at;
    this.startClick(record, at, position, click);
    this.startVoices(record, at, position, voices);
    if (backingPlayer !== null) {
      this.rampIn(backingPlayer.gain, at, levels.backing);
      backingPlayer.source.start(at, position);
      record.backingSource = backingPlayer.source;
      record.backingGain = backingPlayer.gain;
    }
    if (overtaken(record.context, at, lead)) {
      // Take the whole start back and place it further ahead, so that no track begins late.
      this.withdraw(record, at);
      this.start(record, 2 * lead);
      return;
    }
    this.startRefresh();
    this.set({ playing: true, playError: null, position });
  }

  /** The voices' sources for a start at `position`, made and connected, not started. */
  private voicePlayers(record: EngineRecord, position: number): VoicePlayer[] {
    const players: VoicePlayer[] = [];
    (this.inputs.voices ?? []).forEach((voice, index) => {
      const buffer = voice.buffer;
      if (buffer === null || index >= 23) return;
      if (this.inputs.loop == null && position >= buffer.duration) return;
      players.push({ voice, buffer, ...this.player(record, buffer, 3 + index) });
    });
    return players;
  }

  private startVoices(record: EngineRecord, at: number, position: number, players = this.voicePlayers(record, position)): void {
    this.postVoices();
    for (const { voice, buffer, source, gain } of players) {
      this.rampIn(gain, at, 1);
      source.start(at, Math.min(position, buffer.duration));
      record.voices.set(voice.id, { source, gain, buffer });
    }
  }

  restartVoices(lead = START_AHEAD): void {
    const record = this.record;
    if (record === null || record.source === null || record.previewEnd !== null) return;
    const now = record.context.currentTime;
    for (const voice of record.voices.values()) this.fadeOut(voice.gain, voice.source, now);
    record.voices.clear();
    const players = this.voicePlayers(record, this.positionAt(record, ahead(record.context, lead)));
    const at = ahead(record.context, lead);
    this.startVoices(record, at, this.positionAt(record, at), players);
    if (overtaken(record.context, at, lead)) {
      for (const voice of record.voices.values()) this.takeBack(record, voice.gain, voice.source, at);
      record.voices.clear();
      this.restartVoices(2 * lead);
    }
  }

  /** The song position the sources reach at context time `at`, before the tiers' delay. */
  private positionAt(record: EngineRecord, at: number): number {
    return record.offset + Math.max(0, at - record.started) * record.speed;
  }

  private clickBufferFor(record: EngineRecord): AudioBuffer | null {
    const grid = this.inputs.grid ?? null;
    const bpm = grid?.bpm ?? 120;
    const phase = grid?.phaseSeconds ?? 0;
    const meter = grid?.grid ?? DEFAULT_GRID;
    const duration = record.original?.duration ?? 0;
    const key = JSON.stringify([duration, bpm, phase, meter]);
    if (key !== record.clickKey) {
      record.clickKey = key;
      const samples = MetronomeClick(duration, bpm, phase, meter, CLICK_RATE);
      if (samples.length === 0) {
        record.clickBuffer = null;
      } else {
        const buffer = record.context.createBuffer(1, samples.length, CLICK_RATE);
        buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, 0);
        record.clickBuffer = buffer;
      }
    }
    return record.clickBuffer;
  }

  /** The click's source for a start at `position`, made and connected, not started; null when no click plays. */
  private clickPlayer(record: EngineRecord, position: number): { source: AudioBufferSourceNode; gain: GainNode } | null {
    const level = this.clickLevel();
    if (level === null || record.original === null) return null;
    const buffer = this.clickBufferFor(record);
    if (buffer === null || position >= buffer.duration) return null;
    if (record.previewEnd !== null && position >= record.previewEnd) return null;
    const player = this.player(record, buffer, -1, record.clickDelay);
    player.gain.gain.value = level * CLICK_SHARE;
    return player;
  }

  private startClick(record: EngineRecord, at: number, position: number, player = this.clickPlayer(record, position)): void {
    if (player === null) return;
    player.source.start(at, position);
    if (record.previewEnd !== null) player.source.stop(at + (record.previewEnd - position) / record.speed);
    record.clickSource = player.source;
    record.clickGain = player.gain;
  }

  /** A change of the click's switch, level or grid: restart it where the sources are. */
  clickChanged(): void {
    const record = this.record;
    if (record === null) return;
    if (record.clickSource !== null) {
      record.clickSource.onended = null;
      try {
        record.clickSource.stop();
      } catch {
        // Never started.
      }
      record.clickSource = null;
      record.clickGain = null;
    }
    if (record.source === null) return;
    const at = ahead(record.context, CLICK_AHEAD);
    const position = this.currentPosition(false) + CLICK_AHEAD * record.speed;
    this.startClick(record, at, position);
  }

  private sourceEnded(record: EngineRecord, source: AudioBufferSourceNode): void {
    if (!this.live(record) || record.source !== source) return;
    const finish = () => {
      if (!this.live(record) || record.source !== source) return;
      const now = record.context.currentTime;
      for (const node of [record.clickSource, record.backingSource]) {
        try {
          node?.stop();
        } catch {
          // Never started.
        }
      }
      for (const voice of record.voices.values()) this.fadeOut(voice.gain, voice.source, now);
      record.voices.clear();
      const end = record.previewEnd ?? record.original?.duration ?? 0;
      record.offset = end;
      record.source = null;
      record.gain = null;
      record.previewEnd = null;
      record.playingCorrected = false;
      record.host?.noteClock(this.clock(record, false, now, end), 0);
      record.host?.noteClock(this.clock(record, false, now, end), 2);
      record.host?.transport(this.clock(record, false, now, end));
      record.host?.flush();
      this.stopRefresh();
      this.set({ playing: false, auditioning: false, position: end });
    };
    const latency = record.host?.latency ?? 0;
    if (latency > 0) setTimeout(finish, latency * 1000);
    else finish();
  }

  private crossFade(record: EngineRecord, buffer: AudioBuffer, base: readonly BakedGainRegion[], lead = START_AHEAD): void {
    if (record.retiring !== null) {
      record.pendingCorrected = { buffer, base };
      return;
    }
    const host = record.host;
    if (host === null || record.source === null || record.gain === null) return;
    if (this.inputs.loop == null && this.positionAt(record, ahead(record.context, lead)) >= buffer.duration) return;
    const lane: NoteGainLaneNumber = record.voiceLane === 0 ? 2 : 0;
    const { source, gain } = this.player(record, buffer, lane);
    const at = ahead(record.context, lead);
    const position = this.positionAt(record, at);
    gain.gain.setValueAtTime(0, at);
    gain.gain.linearRampToValueAtTime(record.voiceLevel, at + CROSSFADE);
    source.start(at, position);
    if (overtaken(record.context, at, lead)) {
      // The new render could begin late: the old one plays on untouched while it is placed further ahead.
      this.takeBack(record, gain, source, at);
      this.crossFade(record, buffer, base, 2 * lead);
      return;
    }
    const gains = this.inputs.noteGains;
    host.noteGains(gains === undefined ? [] : gainPreviewRegions(base, gains.desired, gains.ids), lane);
    host.noteClock(this.clock(record, true, at, position), lane);
    const old: Retiring = { source: record.source, gain: record.gain, lane: record.voiceLane, base: record.noteGainBase, end: at + CROSSFADE };
    old.gain.gain.cancelScheduledValues(at);
    old.gain.gain.setValueAtTime(record.voiceLevel, at);
    old.gain.gain.linearRampToValueAtTime(0, at + CROSSFADE);
    old.source.onended = null;
    old.source.stop(at + CROSSFADE);
    record.retiring = old;
    source.onended = () => this.sourceEnded(record, source);
    record.source = source;
    record.gain = gain;
    record.voiceLane = lane;
    record.noteGainBase = base;
    record.offset = position;
    record.started = at;
    const retired = old.source;
    retired.onended = () => {
      if (!this.live(record) || record.retiring?.source !== retired) return;
      record.retiring = null;
      host.noteClock(this.clock(record, false, record.context.currentTime, 0), old.lane);
      const pending = record.pendingCorrected;
      record.pendingCorrected = null;
      if (pending !== null && record.source !== null && record.playingCorrected) this.crossFade(record, pending.buffer, pending.base);
    };
  }

  // ---- Backing --------------------------------------------------------------------------

  backingChanged(): void {
    const record = this.record;
    if (record === null) return;
    // Asked both when the original is in and by the render that follows: a backing is decoded once
    // for one original.
    const backingId = this.inputs.backing?.id ?? null;
    if (record.backingFor !== undefined && record.backingFor.id === backingId && record.backingFor.original === record.original) return;
    record.backingFor = { id: backingId, original: record.original };
    this.pause();
    record.backingRaw = null;
    record.backingBytes = null;
    record.backingBuffer = null;
    record.backingPeak = 0;
    this.set({ backingReady: false, backingError: null });
    // Whether there is a backing at all decides the processor's backing gate.
    this.postAudibility();
    const backing = this.inputs.backing ?? null;
    if (backing === null || record.original === null) return;
    const original = record.original;
    // A session's open decoded these very bytes already, at this rate.
    const left = takeDecoded(backing.bytes, record.context.sampleRate);
    (left !== null ? Promise.resolve(left) : decodeBuffer(record.context, backing.bytes)).then(
      (decoded) => {
        if (!this.live(record) || this.inputs.backing?.id !== backing.id) return;
        record.backingRaw = decoded;
        record.backingBytes = backing.bytes;
        record.backingPeak = bufferPeak(channelsOf(decoded));
        record.alignment = this.inputs.mix.offset;
        record.backingBuffer = alignBacking(decoded, original, record.alignment);
        this.set({ backingReady: true });
        this.applyLevels();
        this.postEffects();
      },
      () => this.live(record) && this.inputs.backing?.id === backing.id && this.set({ backingError: BACKING_FAILED }),
    );
  }

  realign(offset: number): void {
    const record = this.record;
    if (record === null || record.backingRaw === null || record.original === null) return;
    this.pause();
    record.alignment = offset;
    record.backingBuffer = alignBacking(record.backingRaw, record.original, offset);
  }

  auditionOffset(offset: number, position?: number): void {
    const record = this.record;
    if (record === null || !this.inputs.enabled || !this.ready() || record.backingRaw === null || record.original === null) return;
    this.realign(offset);
    if (position !== undefined) record.offset = Math.min(Math.max(0, position), record.original.duration);
    this.resumeAndStart();
  }

  // ---- Speed ----------------------------------------------------------------------------

  setSpeed(speed: Speed): void {
    if (!SPEEDS.includes(speed)) return;
    this.speed = speed;
    const record = this.record;
    if (record === null) {
      this.changed();
      return;
    }
    const playing = record.source !== null && record.previewEnd === null;
    if (playing) this.pause();
    record.speed = speed;
    this.changed();
    if (playing) this.resumeAndStart();
  }

  // ---- Note auditions -------------------------------------------------------------------

  beginNotePreview(): () => boolean {
    this.pause();
    const record = this.record;
    const generation = this.generation;
    return () => this.record === record && record !== null && !record.closed && this.generation === generation;
  }

  async auditionNote(wav: Uint8Array, startSeconds: number, allowed: () => boolean): Promise<boolean> {
    const record = this.record;
    if (record === null || record.host === null || record.original === null || !allowed()) return false;
    const preview = await decodeBuffer(record.context, wav);
    if (!allowed()) return false;
    if (!(await this.awake(record))) {
      // Reported rather than awaited: outside a gesture the resume may never settle and would hold the queue.
      if (this.live(record) && allowed()) this.set({ playError: PLAY_FAILED });
      return false;
    }
    if (!allowed()) return false;
    this.stopAll(record);
    record.host.source(false);
    const host = record.host;
    const end = Math.min(record.original.duration, startSeconds + preview.duration);
    const length = end - startSeconds;
    if (!(length > 0)) return false;
    record.previewEnd = end;
    this.playAudition(record, host, preview, startSeconds, end);
    return true;
  }

  /** Schedules a note audition; one the audio thread may have overtaken is placed again further ahead. */
  private playAudition(record: EngineRecord, host: MixProcessorHost, preview: AudioBuffer, startSeconds: number, end: number, lead = AUDITION_AHEAD): void {
    const length = end - startSeconds;
    const levels = this.levels(record, bufferPeak(channelsOf(preview)));
    const player = this.player(record, preview, 0);
    const backingPlayer = record.backingBuffer !== null && startSeconds < record.backingBuffer.duration ? this.player(record, record.backingBuffer, 1) : null;
    const click = this.clickPlayer(record, startSeconds);
    const f = ahead(record.context, lead);
    const n = length / record.speed;
    const envelope = auditionEnvelope(n);
    const shape = (gain: GainNode, level: number) => {
      gain.gain.setValueAtTime(0, f);
      gain.gain.linearRampToValueAtTime(level, f + envelope.fadeIn);
      gain.gain.setValueAtTime(level, f + envelope.fadeOut);
      gain.gain.linearRampToValueAtTime(0, f + envelope.end);
    };
    shape(player.gain, levels.lead);
    player.source.start(f, 0, length);
    record.voiceLane = 0;
    if (backingPlayer !== null) {
      shape(backingPlayer.gain, levels.backing);
      backingPlayer.source.start(f, startSeconds, length);
      record.backingSource = backingPlayer.source;
      record.backingGain = backingPlayer.gain;
    }
    host.noteClock(this.clock(record, false, f, startSeconds), 0);
    host.noteClock(this.clock(record, false, f, startSeconds), 2);
    host.transport(this.clock(record, true, f, startSeconds, false), false);
    record.offset = startSeconds;
    record.started = f;
    record.source = player.source;
    record.gain = player.gain;
    record.playingCorrected = false;
    this.startClick(record, f, startSeconds, click);
    player.source.onended = () => this.sourceEnded(record, player.source);
    if (overtaken(record.context, f, lead)) {
      this.withdraw(record, f);
      this.playAudition(record, host, preview, startSeconds, end, 2 * lead);
      return;
    }
    this.startRefresh();
    this.set({ playing: true, auditioning: true, position: startSeconds, ...(this.exposed.playError === PLAY_FAILED ? { playError: null } : {}) });
  }

  stopNotePreview(): void {
    if (this.record?.previewEnd != null) this.pause();
  }

  // ---- Position refresh -----------------------------------------------------------------

  private startRefresh(): void {
    if (this.refresh !== null) return;
    this.refresh = setInterval(() => this.set({ position: this.currentPosition() }), POSITION_REFRESH_MS);
  }

  private stopRefresh(): void {
    if (this.refresh !== null) clearInterval(this.refresh);
    this.refresh = null;
  }
}

export function usePlaybackEngine(inputs: EngineInputs): PlaybackEngine {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const core = useRef<EngineCore | null>(null);
  if (core.current === null) core.current = new EngineCore(inputs, rerender);
  const engine = core.current;
  const previous = engine.inputs;
  engine.inputs = inputs;
  const { assetId, durationSeconds, renderId, source, enabled, mix } = inputs;
  const rate = inputs.sampleRate ?? null;

  useEffect(() => {
    if (assetId === null || typeof AudioContext === 'undefined') return;
    engine.open(assetId, durationSeconds, rate);
    engine.correctedChanged(engine.inputs.renderId);
    return () => engine.close();
  }, [engine, assetId, durationSeconds, rate]);

  useEffect(() => {
    if (engine.record !== null && engine.record.correctedId !== renderId) engine.correctedChanged(renderId);
  }, [engine, renderId]);

  useEffect(() => {
    const record = engine.record;
    if (record === null || record.source === null || record.previewEnd !== null) return;
    const position = engine.currentPosition();
    engine.pause();
    record.offset = position;
    if (enabled) engine.resumeAndStart();
  }, [engine, source, enabled]);

  useEffect(() => {
    if (!enabled) engine.pause();
  }, [engine, enabled]);

  const backingId = inputs.backing?.id ?? null;
  useEffect(() => engine.backingChanged(), [engine, backingId, engine.exposed.originalReady]);
  useEffect(() => engine.realign(mix.offset), [engine, mix.offset]);

  const loopKey = JSON.stringify(inputs.loop ?? null);
  useEffect(() => engine.pause(), [engine, loopKey]);

  const voiceKey = (inputs.voices ?? []).map((voice) => voice.id).join('\n');
  const bufferList = (inputs.voices ?? []).map((voice) => voice.buffer);
  const buffersChanged = bufferList.length !== (previous.voices ?? []).length || bufferList.some((b, i) => b !== previous.voices?.[i]?.buffer);
  useEffect(() => {
    if (buffersChanged) engine.restartVoices();
  });
  const levelKey = JSON.stringify([
    (inputs.voices ?? []).map((voice) => [voice.gain, voice.pan, voice.mute, voice.solo, voice.peak]),
    mix.vocalLevel, mix.backingLevel, mix.vocalMuted, mix.vocalSolo, mix.backingMuted, mix.backingSolo, voiceKey,
  ]);
  useEffect(() => {
    engine.applyLevels();
    engine.postAudibility();
  }, [engine, levelKey]);

  const gainsKey = JSON.stringify([inputs.noteGains?.desired ?? [], inputs.noteGains?.ids ?? []]);
  useEffect(() => engine.postNoteGains(), [engine, gainsKey]);
  const muteKey = JSON.stringify(inputs.leadOffSpans ?? []);
  useEffect(() => engine.record?.host?.leadMute(engine.inputs.leadOffSpans ?? []), [engine, muteKey]);
  const effectsKey = JSON.stringify([mix.effects ?? null, mix.metronome ?? false, mix.metronomeLevel ?? DEFAULT_CLICK_LEVEL]);
  useEffect(() => engine.postEffects(), [engine, effectsKey]);
  const clickKey = JSON.stringify([mix.metronome ?? false, mix.metronomeLevel ?? DEFAULT_CLICK_LEVEL, inputs.grid ?? null]);
  useEffect(() => engine.clickChanged(), [engine, clickKey]);

  const chainKey = JSON.stringify([inputs.chains ?? [], inputs.markers ?? []]);
  useEffect(() => engine.syncChains(), [engine, chainKey]);

  const exposed = engine.exposed;
  const record = engine.record;
  const pause = useCallback(() => engine.pause(), [engine]);
  const seek = useCallback((seconds: number) => engine.seek(seconds), [engine]);
  const stop = useCallback(() => engine.seek(0), [engine]);
  const currentPosition = useCallback(() => engine.currentPosition(), [engine]);
  const playPause = useCallback(() => {
    const current = engine.record;
    if (current === null || !engine.inputs.enabled || !engine.ready()) return;
    if (current.source !== null) engine.pause();
    else engine.resumeAndStart();
  }, [engine]);
  const originalBuffer = record !== null && exposed.originalReady ? record.original : null;
  const backingBuffer = record !== null && exposed.backingReady ? record.backingRaw : null;
  const peaks = useMemo(() => (originalBuffer === null ? [] : (record?.peakColumns ?? [])), [originalBuffer, record]);
  return {
    ready: engine.ready(),
    error: exposed.error ?? exposed.playError,
    originalReady: exposed.originalReady,
    correctedReady: exposed.correctedReady,
    playing: exposed.playing,
    position: exposed.position,
    currentPosition,
    seek,
    pause,
    stop,
    playPause,
    speed: record?.speed ?? engine.speed,
    setSpeed: useCallback((speed: Speed) => engine.setSpeed(speed), [engine]),
    loadedAssetId: exposed.originalReady ? (record?.assetId ?? null) : null,
    mixReady: exposed.mixReady,
    mixMeters: exposed.meters,
    peaks,
    originalBuffer,
    backingBuffer,
    backingReady: exposed.backingReady,
    backingError: exposed.backingError,
    auditionOffset: useCallback((offset: number, position?: number) => engine.auditionOffset(offset, position), [engine]),
    beginNotePreview: useCallback(() => engine.beginNotePreview(), [engine]),
    auditionNote: useCallback((wav: Uint8Array, start: number, allowed: () => boolean) => engine.auditionNote(wav, start, allowed), [engine]),
    stopNotePreview: useCallback(() => engine.stopNotePreview(), [engine]),
    prepareCorrected: useCallback((renderId: string, current: () => boolean) => engine.prepareCorrected(renderId, current), [engine]),
    auditioningNote: exposed.auditioning,
    pluginError: exposed.pluginError,
    setPluginError: useCallback((message: string | null) => engine.set({ pluginError: message }), [engine]),
    latencySeconds: exposed.latency,
    chainReports: exposed.chainReports,
    editChainSlot: useCallback(async (key: ChainKey, slot: string) => {
      const host = engine.record?.host ?? null;
      if (host === null) throw new Error(MIX_LOADING);
      return host.editSlot(key, slot);
    }, [engine]),
    reloadChain: useCallback((key: ChainKey) => engine.reloadChain(key), [engine]),
    snapshotChain: useCallback(async (key: ChainKey) => (await engine.record?.host?.snapshotChain(key)) ?? null, [engine]),
    heldAudio: useCallback(() => engine.heldAudio(), [engine]),
  };
}
