// The state behind the harmony renderer: results by content key, the one request in flight, the
// gated buffers and the voice last handed out per track. Kept apart from React so that the
// scheduling can be driven and checked step by step.
import { fitLength, type SongMarker } from '../domain/audio';
import { toChordSpans } from '../domain/chords';
import {
  audibleParts,
  soundPhrases,
  sungRanges,
  type HarmonyTrack,
  type TimeRange,
} from '../domain/harmony/model';
import {
  mixToMono,
  prepareVoiceAudio,
  sameSamples,
  storedVoiceAudio,
  type VoiceAudioSource,
  type VoiceBufferCache,
  type VoiceBuffers,
} from '../domain/harmony/voiceAudio';
import type { FrameSlicer } from '../domain/audio/frameSlicer';
import { decodeFailureMessage } from '../domain/audio/wavSamples';
import {
  nextRequest,
  scopeKey,
  trackKeys,
  type HarmonyInput,
  type LeadFile,
  type TrackKeys,
} from '../domain/harmony/voiceKeys';
import { buildRvcHints, conversionEntries, type ConversionEntry, type ConversionHarmony } from '../domain/voice';
import { normaliseError } from '../shell';
import { inSlices } from '../shell/slices';
import type { HarmonyRenderRequest, HarmonyRenderStats, RvcProgress } from '../shell/records';
import type { ImportedHarmonyRequest } from '../domain/audio';
import type { HarmonyVoice } from '../domain/harmony/voice';

export type { HarmonyVoice };

export const UNDECODABLE = 'This file could not be decoded as audio.';
export const RVC_SETUP_NEEDED = 'This voice needs its original RVC setup. Connect it, or select the connected voice again.';

type RvcStatus = NonNullable<HarmonyVoice['rvcStatus']>;

export interface RvcModelRef {
  modelKey: string;
  modelName: string;
}

export interface HarmonyRendererInputs {
  input: HarmonyInput | null;
  tracks: readonly HarmonyTrack[];
  markers: readonly SongMarker[];
  lead: LeadFile | null;
  model: RvcModelRef | null;
  /** The lead's notes as the current render places them: guides for a conversion. */
  leadNotes?: readonly { startSeconds: number; endSeconds: number }[];
}

/** A finished voice conversion of one job key, as the conversion queue reports it. */
type ConversionResult = { samples: Float32Array } | { error: string };

/**
 * Where converted voices come from. Until a conversion queue is connected no conversion ever
 * finishes, so a voice with a connected model keeps playing its native samples.
 */
export interface ConversionSource {
  result(jobKey: string): ConversionResult | undefined;
  progress(jobKey: string): RvcProgress | null;
  /** Told the jobs the voices wait for each time they are handed out: others are dropped. */
  reconcile?(jobs: ReadonlyMap<string, ConversionEntry>): void;
  dispose?(): void;
}

export interface HarmonyServices {
  renderHarmony(request: HarmonyRenderRequest, onStats: (stats: HarmonyRenderStats) => void): Promise<Uint8Array>;
  harmonyFileAudio(fileId: string): Promise<Uint8Array>;
  alignImportedHarmony(request: ImportedHarmonyRequest, samples: Float32Array, sampleRate: number): Promise<Uint8Array>;
  /** Every channel of the audio, resampled to the rate; rejects when the bytes are not audio. */
  decode(bytes: Uint8Array, sampleRate: number): Promise<Float32Array[]>;
  makeBuffer(samples: Float32Array, sampleRate: number): AudioBuffer | null;
  /** A silent one-channel buffer of at least one frame; without it, `makeBuffer` of silence. */
  blankBuffer?(length: number, sampleRate: number): AudioBuffer | null;
  /**
   * Cuts the song-length work on a voice's audio (its gate, buffer and waveform) into pieces that
   * let the page draw in between; the page's own slices when not given.
   */
  slices?: FrameSlicer;
  /**
   * A native voice read at the rate as it arrives, straight into the buffer it plays from: taken
   * instead of `renderHarmony` and `decode` when given. `wanted` is asked while it arrives.
   */
  renderHarmonyBuffer?(
    request: HarmonyRenderRequest,
    onStats: (stats: HarmonyRenderStats) => void,
    sampleRate: number,
    wanted: () => boolean,
  ): Promise<AudioBuffer>;
  conversions?: ConversionSource;
}

type VoiceResult =
  | { samples: Float32Array; nativeProcessing: HarmonyRenderStats | null; phrases: TimeRange[] | null; lengthDifference: number | null }
  | { error: string };
type MoveResult = { samples: Float32Array } | { error: string };

/** A track's audio being made: what from, and the message when making it failed. */
interface Preparation {
  scope: string;
  raw: Float32Array;
  sampleRate: number;
  ranges: string;
  error: string | null;
}

export interface HarmonyVoices {
  /** Drops unneeded results and starts the next request when none is in flight. */
  schedule(inputs: HarmonyRendererInputs): void;
  voices(inputs: HarmonyRendererInputs): HarmonyVoice[];
  /**
   * While held, nothing new is asked for (a request in flight still finishes and is kept);
   * releasing starts the next request for the latest inputs.
   */
  hold(held: boolean): void;
  dispose(): void;
}

const EMPTY: Omit<HarmonyVoice, 'id' | 'status'> = {
  error: null,
  samples: null,
  buffer: null,
  peak: 0,
  peaks: [],
  updating: false,
  nativeProcessing: null,
  lengthDifference: null,
  rvcStatus: null,
  rvcError: null,
  rvcProgress: null,
  chordError: null,
};

/** A voice with nothing received yet. */
export function waitingVoice(id: string): HarmonyVoice {
  return { ...EMPTY, id, status: 'waiting' };
}

function rvcJobKey(voiceKey: string, trackId: string, modelKey: string): string {
  return [voiceKey, trackId, modelKey].join('|');
}

export function createHarmonyVoices(services: HarmonyServices, changed: () => void): HarmonyVoices {
  const voiceResults = new Map<string, VoiceResult>();
  const moveResults = new Map<string, MoveResult>();
  const cache: VoiceBufferCache<AudioBuffer> = new Map();
  // The audio being made per track, and what it is made from; a failed one keeps its message.
  const preparing = new Map<string, Preparation>();
  const slices = services.slices ?? inSlices;
  const handedOut = new Map<string, { scope: string; voice: HarmonyVoice }>();
  let jobsByTrack = new Map<string, ConversionEntry>();
  let inFlight: string | null = null;
  let latest: HarmonyRendererInputs | null = null;
  let disposed = false;
  let holding = false;

  // A voice's received samples live in the audio buffer made from them, and a voice played
  // without cuts plays that very buffer: its audio is held once, not as samples and a buffer.
  const owners = new WeakMap<Float32Array, AudioBuffer>();
  const held = (samples: Float32Array, sampleRate: number): Float32Array => {
    const buffer = services.makeBuffer(samples, sampleRate);
    if (buffer === null || buffer.length !== samples.length) return samples;
    const own = buffer.getChannelData(0);
    owners.set(own, buffer);
    return own;
  };
  // A mono buffer read for the voice is its samples' owner as it is.
  const owned = (buffer: AudioBuffer, sampleRate: number): Float32Array => {
    if (buffer.numberOfChannels !== 1 || buffer.sampleRate !== sampleRate) {
      return held(mixToMono(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c))), sampleRate);
    }
    const own = buffer.getChannelData(0);
    owners.set(own, buffer);
    return own;
  };
  const buffers: VoiceBuffers<AudioBuffer> = {
    owner: (samples, sampleRate) => {
      const owner = owners.get(samples);
      return owner !== undefined && owner.sampleRate === sampleRate ? owner : null;
    },
    blank: (length, sampleRate) =>
      services.blankBuffer !== undefined ? services.blankBuffer(length, sampleRate) : services.makeBuffer(new Float32Array(length), sampleRate),
    samplesOf: (buffer) => buffer.getChannelData(0),
  };

  // A voice rendered again to the very same samples (a lead edit where this voice does not
  // change) keeps the array it already plays: the new copy is let go, not held beside it.
  const unchanged = async (trackId: string, samples: Float32Array): Promise<Float32Array> => {
    const before = cache.get(trackId)?.audio.samples;
    if (before === undefined || before === samples || before.length !== samples.length) return samples;
    return (await sameSamples(before, samples, slices)) ? before : samples;
  };

  /**
   * Starts making the track's audio from the source, unless it is already being made from it.
   * Work whose track, scope or source was replaced meanwhile, or whose voices were disposed,
   * stores nothing.
   */
  function prepare(trackId: string, source: VoiceAudioSource): Preparation {
    const ranges = JSON.stringify(source.ranges);
    const running = preparing.get(trackId);
    if (
      running !== undefined &&
      running.scope === source.scope &&
      running.raw === source.raw &&
      running.sampleRate === source.sampleRate &&
      running.ranges === ranges
    ) {
      return running;
    }
    const job: Preparation = { scope: source.scope, raw: source.raw, sampleRate: source.sampleRate, ranges, error: null };
    preparing.set(trackId, job);
    const live = () => !disposed && preparing.get(trackId) === job;
    // Once the work is stale its remaining pieces are skipped.
    const guarded: FrameSlicer = (count, work) => slices(count, (from, to) => live() && work(from, to));
    void prepareVoiceAudio(cache.get(trackId), source, buffers, guarded).then(
      (entry) => {
        if (!live()) return;
        preparing.delete(trackId);
        cache.set(trackId, entry);
        changed();
      },
      (failure: unknown) => {
        if (!live()) return;
        job.error = failure instanceof Error ? failure.message : String(failure);
        changed();
      },
    );
    return job;
  }

  const keysOf = (inputs: HarmonyRendererInputs) =>
    new Map<string, TrackKeys>(inputs.tracks.map((track) => [track.id, trackKeys(inputs.input, inputs.lead, track)]));

  const finish = (store: () => void) => {
    if (disposed) return;
    store();
    inFlight = null;
    changed();
    if (latest !== null) schedule(latest);
  };

  async function decodeMono(bytes: Uint8Array, sampleRate: number): Promise<Float32Array> {
    return mixToMono(await services.decode(bytes, sampleRate));
  }

  function fetchVoice(inputs: HarmonyRendererInputs, track: HarmonyTrack, key: string): void {
    const { input, lead } = inputs;
    if (track.source !== undefined && lead !== null) {
      const fileId = track.source.fileId;
      void (async (): Promise<VoiceResult> => {
        let bytes: Uint8Array;
        try {
          bytes = await services.harmonyFileAudio(fileId);
        } catch (failure) {
          return { error: normaliseError(failure, 'harmony_file_audio').message };
        }
        let decoded: Float32Array;
        try {
          decoded = await decodeMono(bytes, lead.sampleRate);
        } catch (failure) {
          return { error: decodeFailureMessage(failure, UNDECODABLE) };
        }
        const samples = held(fitLength(decoded, lead.length), lead.sampleRate);
        return {
          samples,
          nativeProcessing: null,
          phrases: soundPhrases(samples, lead.sampleRate),
          lengthDifference: (decoded.length - lead.length) / lead.sampleRate,
        };
      })().then((result) => finish(() => voiceResults.set(key, result)));
      return;
    }
    if (input === null) return;
    const follows = track.followChords === true;
    const request: HarmonyRenderRequest = {
      rvcInput: track.rvc !== undefined,
      analysisId: input.analysisId,
      settings: input.settings,
      key: input.key,
      steps: track.steps,
      followChords: follows,
      chords: follows || input.chordNotes.length > 0 ? toChordSpans(input.chords) : [],
      chordNotes: [...input.chordNotes],
      holdNotes: [...input.holdNotes],
    };
    let stats: HarmonyRenderStats | null = null;
    void (async (): Promise<VoiceResult> => {
      try {
        const onStats = (message: HarmonyRenderStats) => {
          stats = message;
        };
        let samples: Float32Array;
        if (services.renderHarmonyBuffer !== undefined) {
          const buffer = await services.renderHarmonyBuffer(request, onStats, input.sampleRate, () => !disposed);
          samples = await unchanged(track.id, owned(buffer, input.sampleRate));
        } else {
          const decoded = await decodeMono(await services.renderHarmony(request, onStats), input.sampleRate);
          const kept = await unchanged(track.id, decoded);
          samples = kept === decoded ? held(decoded, input.sampleRate) : kept;
        }
        return { samples, nativeProcessing: stats, phrases: null, lengthDifference: null };
      } catch (failure) {
        return { error: normaliseError(failure, 'render_harmony').message };
      }
    })().then((result) => finish(() => voiceResults.set(key, result)));
  }

  function fetchMove(input: HarmonyInput, lead: LeadFile, voiceKey: string, key: string): void {
    const file = voiceResults.get(voiceKey);
    if (file === undefined || 'error' in file) return;
    const request: ImportedHarmonyRequest = {
      analysisId: input.analysisId,
      settings: input.settings,
      voiceKey,
      chords: toChordSpans(input.chords),
      chordNotes: [...input.chordNotes],
    };
    void (async (): Promise<MoveResult> => {
      try {
        const bytes = await services.alignImportedHarmony(request, file.samples, lead.sampleRate);
        return { samples: held(fitLength(await decodeMono(bytes, lead.sampleRate), lead.length), lead.sampleRate) };
      } catch (failure) {
        return { error: normaliseError(failure, 'render_imported_harmony').message };
      }
    })().then((result) => finish(() => moveResults.set(key, result)));
  }

  function schedule(inputs: HarmonyRendererInputs): void {
    latest = inputs;
    if (disposed) return;
    const keys = keysOf(inputs);
    const neededVoices = new Set<string>();
    const neededMoves = new Set<string>();
    for (const entry of keys.values()) {
      if (entry.voiceKey !== null) neededVoices.add(entry.voiceKey);
      if (entry.moveKey !== null) neededMoves.add(entry.moveKey);
    }
    for (const key of voiceResults.keys()) if (!neededVoices.has(key)) voiceResults.delete(key);
    for (const key of moveResults.keys()) if (!neededMoves.has(key)) moveResults.delete(key);
    if (inFlight !== null || holding) return;
    const next = nextRequest({
      tracks: inputs.tracks,
      keys,
      voiceResults: new Map(Array.from(voiceResults, ([key, result]) => [key, !('error' in result)])),
      moveResults: new Set(moveResults.keys()),
      canMove: inputs.input !== null && inputs.lead !== null,
    });
    if (next === null) return;
    const track = inputs.tracks.find((candidate) => candidate.id === next.trackId)!;
    inFlight = next.key;
    if (next.kind === 'voice') fetchVoice(inputs, track, next.key);
    else fetchMove(inputs.input!, inputs.lead!, keys.get(track.id)!.voiceKey!, next.key);
    changed();
  }

  /** Keeps one job per converted voice whose model is connected; the others have none. */
  function updateJobs(inputs: HarmonyRendererInputs): void {
    const { input, lead } = inputs;
    if (input === null) {
      jobsByTrack = new Map();
      return;
    }
    const harmonies = inputs.tracks.flatMap((track): ConversionHarmony[] => {
      const { voiceKey } = trackKeys(input, lead, track);
      if (voiceKey === null) return [];
      const result = voiceResults.get(voiceKey);
      const ready = result === undefined || 'error' in result ? null : result;
      const duration = (ready?.samples.length ?? 0) / input.sampleRate;
      const sung = sungRanges(inputs.markers, track.offSections, duration);
      return [{
        id: track.id,
        imported: track.source !== undefined,
        choice: track.rvc,
        native: { key: ready === null ? null : voiceKey, samples: ready?.samples ?? null, failed: ready === null && result !== undefined },
        sungSpans: sung === null ? null : sung.map((range) => [range.start, range.end] as const),
      }];
    });
    const sourceOf = (id: string) => {
      const track = inputs.tracks.find((candidate) => candidate.id === id);
      const voiceKey = track === undefined ? null : trackKeys(input, lead, track).voiceKey;
      const result = voiceKey === null ? undefined : voiceResults.get(voiceKey);
      return result !== undefined && !('error' in result) ? result.nativeProcessing?.sourceKey : undefined;
    };
    const quantization = input.settings.quantization;
    jobsByTrack = conversionEntries(
      harmonies,
      {
        leadAssetId: lead?.assetId ?? null,
        analysisId: input.analysisId,
        sampleRate: input.sampleRate,
        leadLength: lead?.length ?? 0,
        connected: inputs.model,
        hints: (harmony, duration) =>
          buildRvcHints({
            duration,
            source: sourceOf(harmony.id) ?? lead?.assetId ?? input.analysisId,
            harmonyId: harmony.id,
            markers: inputs.markers.map((marker) => marker.seconds),
            chords: input.chords,
            grid: quantization == null ? null : { bpm: quantization.bpm, phase: quantization.phaseSeconds },
            notes: (inputs.leadNotes ?? []).map((note) => ({ start: note.startSeconds, end: note.endSeconds })),
          }),
      },
      jobsByTrack,
    );
  }

  function voices(inputs: HarmonyRendererInputs): HarmonyVoice[] {
    const scope = scopeKey(inputs.input, inputs.lead);
    updateJobs(inputs);
    // In track order: the runner converts the first wanted job it has no result for.
    const wanted = inputs.tracks.flatMap((track) => {
      const job = jobsByTrack.get(track.id);
      return job === undefined ? [] : [[job.key, job] as const];
    });
    services.conversions?.reconcile?.(new Map(wanted));
    const ids = new Set(inputs.tracks.map((track) => track.id));
    for (const [id, entry] of handedOut) if (!ids.has(id) || entry.scope !== scope) handedOut.delete(id);
    for (const id of cache.keys()) if (!ids.has(id)) cache.delete(id);
    for (const [id, job] of preparing) if (!ids.has(id) || job.scope !== scope) preparing.delete(id);
    return inputs.tracks.map((track) => voiceOf(inputs, scope, track));
  }

  function voiceOf(inputs: HarmonyRendererInputs, scope: string, track: HarmonyTrack): HarmonyVoice {
    const { voiceKey, moveKey } = trackKeys(inputs.input, inputs.lead, track);
    const previous = handedOut.get(track.id)?.voice ?? null;
    // `making`: the voice's audio is being made from a result already received.
    const waiting = (extra: Partial<HarmonyVoice> = {}, making = false): HarmonyVoice => {
      if (voiceKey !== null && previous !== null) {
        return {
          ...previous,
          status: 'rendering',
          updating: true,
          rvcStatus: track.rvc !== undefined ? 'rendering' : previous.rvcStatus,
          rvcProgress: null,
          rvcError: null,
          ...extra,
        };
      }
      return { ...EMPTY, id: track.id, status: making || (voiceKey !== null && inFlight === voiceKey) ? 'rendering' : 'waiting' };
    };
    const result = voiceKey === null ? undefined : voiceResults.get(voiceKey);
    const imported = track.source !== undefined;
    const sampleRate = imported ? inputs.lead?.sampleRate : inputs.input?.sampleRate;
    if (result === undefined || sampleRate === undefined) return waiting();
    if ('error' in result) return { ...EMPTY, id: track.id, status: 'error', error: result.error };

    let moveState: 'none' | 'moving' | 'moved' | 'error' = 'none';
    let moved: Float32Array | null = null;
    let chordError: string | null = null;
    if (imported && moveKey !== null) {
      const move = moveResults.get(moveKey);
      if (move === undefined) moveState = 'moving';
      else if ('error' in move) {
        moveState = 'error';
        chordError = move.error;
      } else {
        moveState = 'moved';
        moved = move.samples;
      }
    }

    let rvcStatus: RvcStatus | null = null;
    let rvcError: string | null = null;
    let rvcProgress: RvcProgress | null = null;
    let converted: Float32Array | null = null;
    if (!imported && track.rvc !== undefined && voiceKey !== null) {
      const connected = inputs.model !== null && inputs.model.modelKey === track.rvc.modelKey;
      const jobKey = jobsByTrack.get(track.id)?.key ?? rvcJobKey(voiceKey, track.id, track.rvc.modelKey);
      const conversion = connected ? services.conversions?.result(jobKey) : undefined;
      rvcProgress = connected ? (services.conversions?.progress(jobKey) ?? null) : null;
      if (!connected) {
        rvcStatus = 'error';
        rvcError = RVC_SETUP_NEEDED;
      } else if (conversion === undefined) {
        rvcStatus = 'rendering';
      } else if ('error' in conversion) {
        rvcStatus = 'error';
        rvcError = conversion.error;
      } else {
        rvcStatus = 'ready';
        converted = conversion.samples;
      }
    }

    if ((rvcStatus === 'rendering' || moveState === 'moving') && previous !== null) {
      return waiting({ nativeProcessing: result.nativeProcessing, rvcStatus, rvcProgress });
    }

    const raw = converted ?? moved ?? result.samples;
    const duration = raw.length / sampleRate;
    const ranges = imported
      ? audibleParts(result.phrases ?? [], inputs.markers, track.offSections, duration)
      : sungRanges(inputs.markers, track.offSections, duration);
    const source: VoiceAudioSource = { scope, raw, sampleRate, ranges };
    const audio = storedVoiceAudio(cache, track.id, source);
    if (audio === null) {
      // Made in slices: until it is in, the voice handed out before plays on.
      const { error } = prepare(track.id, source);
      if (error !== null) return { ...EMPTY, id: track.id, status: 'error', error };
      return waiting({ nativeProcessing: result.nativeProcessing, rvcStatus, rvcError, rvcProgress, chordError }, true);
    }
    // Audio being made for another source (sections switched back, say) is not wanted any more.
    preparing.delete(track.id);
    const voice: HarmonyVoice = {
      id: track.id,
      status: moveState === 'moving' ? 'rendering' : 'ready',
      error: null,
      ...audio,
      updating: false,
      nativeProcessing: result.nativeProcessing,
      lengthDifference: result.lengthDifference,
      rvcStatus,
      rvcError,
      rvcProgress,
      chordError,
    };
    handedOut.set(track.id, { scope, voice });
    return voice;
  }

  return {
    schedule,
    voices,
    hold: (value) => {
      if (holding === value) return;
      holding = value;
      if (!holding && latest !== null) schedule(latest);
    },
    dispose: () => {
      disposed = true;
      voiceResults.clear();
      moveResults.clear();
      cache.clear();
      preparing.clear();
      handedOut.clear();
      jobsByTrack.clear();
      services.conversions?.dispose?.();
    },
  };
}
