// The tracks the engine plays, read into buffers at its context's rate: the original lead, each
// new render of the lead (only the frames that changed when it can), and the backing aligned to
// the lead.
import { mixedPeaksSliced, peakOfSliced } from '../../domain/audio/peaks';
import { decodeFailureMessage } from '../../domain/audio/wavSamples';
import { DesktopService, type RenderRequest } from '../../shell';
import { inSlices } from '../../shell/slices';
import { changesOrWhole, decodeBuffer, takeDecoded } from '../../song/decodeAudio';
import { alignBacking, alignBackingSliced } from '../../song/timeline';
import { BACKING_FAILED, CORRECTED_FAILED, ORIGINAL_FAILED } from './messages';
import { live, set, type EngineState } from './state';
import { channelsOf, decodeLead, type Decoded, type EngineRecord, type LeadAsk } from './record';
import { applyLevels, postAudibility, postEffects, postNoteGains } from './meters';
import { pause } from './transport';
import { crossFade } from './crossFade';

/** Decoded audio the engine holds at its context's rate, for work that would otherwise decode it again. */
export interface HeldLeadAudio {
  /** The lead's recording, padded with silence to the song's length. */
  original: { assetId: string; buffer: AudioBuffer } | null;
  /** The lead's latest render in the engine, padded likewise. */
  corrected: { renderId: string; buffer: AudioBuffer } | null;
  /** The backing as decoded (not aligned), with the bytes it was decoded from. */
  backing: { bytes: Uint8Array; buffer: AudioBuffer } | null;
}

/** Reads the opened recording's original lead; the backing follows once it is in. */
export function readOriginal(engine: EngineState, record: EngineRecord): void {
  const request = { assetId: record.assetId };
  const leadSeconds = engine.inputs.leadSeconds;
  const ask: LeadAsk = {
    elsewhere: (send) => DesktopService.originalAudioElsewhere(request, send),
    stream: () => DesktopService.originalAudioStream(request),
  };
  decodeLead(record, ask, () => live(engine, record))
    .then(
      async ({ buffer, peak }) => {
        if (!live(engine, record)) return;
        // The waveform of a song-length recording is scanned in slices of the page's time; a
        // recording closed or replaced meanwhile gets nothing of it. It spans the lead's own
        // frames, as its clip and the roll draw it: the silence padding it to the song's length
        // would squeeze it into part of that time.
        const own = leadSeconds > 0 ? Math.min(buffer.length, Math.round(leadSeconds * buffer.sampleRate)) : buffer.length;
        const columns = await mixedPeaksSliced(channelsOf(buffer).map((channel) => channel.subarray(0, own)), inSlices);
        if (!live(engine, record)) return;
        record.original = buffer;
        record.peaks.original = peak;
        record.peakColumns = columns;
        set(engine, { originalReady: true });
        backingChanged(engine);
      },
      () => live(engine, record) && set(engine, { playError: ORIGINAL_FAILED }),
    );
}

/**
 * Starts reading a new render of the lead that the page is about to show, so that its audio comes
 * in while the page updates; the page's own ask for it (`correctedChanged`) then takes this read
 * over. `current` tells whether it is still the lead's latest render: once it is not, the read stops.
 */
export function prepareCorrected(engine: EngineState, renderId: string, current: () => boolean): void {
  const record = engine.record;
  if (record === null || record.correctedId === renderId || record.reading?.renderId === renderId || !current()) return;
  readCorrected(engine, record, renderId, () => live(engine, record) && (engine.inputs.renderId === renderId || current()));
}

function renderAsk(request: RenderRequest): LeadAsk {
  return {
    elsewhere: (send) => DesktopService.correctedAudioElsewhere(request, send),
    stream: () => DesktopService.correctedAudioStream(request),
  };
}

function readCorrected(engine: EngineState, record: EngineRecord, renderId: string, wanted: () => boolean): Promise<Decoded> {
  const reuse = (channels: number, length: number) => giveUpCorrected(engine, record, channels, length);
  const whole = () => decodeLead(record, renderAsk({ renderId }), wanted, reuse);
  // With the render it replaced held, only the frames that differ from it are read: a note edit
  // changes seconds of a song, not the whole file. Should that render be gone meanwhile, the
  // whole file is read after all.
  const base = record.corrected !== null ? record.correctedId : null;
  const read =
    base === null
      ? whole()
      : changesOrWhole(
          () => decodeLead(record, renderAsk({ renderId, baseRenderId: base }), wanted, reuse, (channels, length) => changeBase(engine, record, base, channels, length)),
          whole,
          wanted,
        );
  // A failure is reported by whoever asks for the render; a read nobody asks for is dropped.
  read.catch(() => {});
  record.reading = { renderId, read };
  return read;
}

export function correctedChanged(engine: EngineState, renderId: string | null): void {
  const record = engine.record;
  if (record === null) return;
  if (renderId === null) {
    record.corrected = null;
    record.correctedId = null;
    record.correctedBlocks = null;
    record.reading = null;
    set(engine, { correctedReady: false });
    return;
  }
  const gains = engine.inputs.noteGains;
  const base = gains !== undefined && gains.renderId === renderId ? gains.base : [];
  const wanted = () => live(engine, record) && engine.inputs.renderId === renderId;
  (record.reading?.renderId === renderId ? record.reading.read : readCorrected(engine, record, renderId, wanted))
    .then(
      ({ buffer, peak, blocks }) => {
        if (!wanted()) return;
        record.corrected = buffer;
        record.correctedId = renderId;
        record.correctedBlocks = blocks ?? null;
        record.peaks.corrected = peak;
        record.correctedBase = base;
        if (record.playingCorrected && record.source !== null && record.previewEnd === null) {
          crossFade(engine, record, buffer, base);
        } else {
          record.noteGainBase = base;
          postNoteGains(engine);
        }
        set(engine, { correctedReady: true, playError: null });
      },
      () => wanted() && set(engine, { playError: CORRECTED_FAILED }),
    );
}

/**
 * The previous render's buffer, taken out of the record to hold the next render, when it has the
 * shape asked for and nothing plays: the lead's sources are stopped (an audition after a drag
 * stops them), so no source reads it; the corrected source is not ready until the new render is in.
 */
function giveUpCorrected(engine: EngineState, record: EngineRecord, channels: number, length: number): AudioBuffer | null {
  const old = record.corrected;
  const idle = record.source === null && record.retiring === null && record.pendingCorrected === null;
  if (!live(engine, record) || old === null || !idle || old.numberOfChannels !== channels || old.length !== length) return null;
  record.corrected = null;
  record.correctedId = null;
  record.correctedBlocks = null;
  record.peaks.corrected = null;
  set(engine, { correctedReady: false });
  return old;
}

/**
 * The held render `base` for a reply of the frames that differ from it: given up to be written
 * over when nothing plays it, else lent to be copied; null when it is not the one held.
 */
function changeBase(
  engine: EngineState, record: EngineRecord, base: string, channels: number, length: number,
): { buffer: AudioBuffer; own: boolean; blocks: Float32Array | null } | null {
  const held = record.corrected;
  if (!live(engine, record) || held === null || record.correctedId !== base) return null;
  const blocks = record.correctedBlocks;
  const own = giveUpCorrected(engine, record, channels, length);
  return own !== null ? { buffer: own, own: true, blocks } : { buffer: held, own: false, blocks };
}

export function heldAudio(engine: EngineState): HeldLeadAudio {
  const record = engine.record;
  if (record === null || !live(engine, record)) return { original: null, corrected: null, backing: null };
  return {
    original: record.original === null ? null : { assetId: record.assetId, buffer: record.original },
    corrected: record.corrected === null || record.correctedId === null ? null : { renderId: record.correctedId, buffer: record.corrected },
    backing: record.backingRaw === null || record.backingBytes === null ? null : { bytes: record.backingBytes, buffer: record.backingRaw },
  };
}

export function backingChanged(engine: EngineState): void {
  const record = engine.record;
  if (record === null) return;
  // Asked both when the original is in and by the render that follows: a backing is decoded once
  // for one original.
  const backingId = engine.inputs.backing?.id ?? null;
  if (record.backingFor !== undefined && record.backingFor.id === backingId && record.backingFor.original === record.original) return;
  record.backingFor = { id: backingId, original: record.original };
  pause(engine);
  record.backingRaw = null;
  record.backingBytes = null;
  record.backingBuffer = null;
  record.backingPeak = 0;
  record.backingColumns = [];
  set(engine, { backingReady: false, backingError: null });
  // Whether there is a backing at all decides the processor's backing gate.
  postAudibility(engine);
  const backing = engine.inputs.backing ?? null;
  if (backing === null || record.original === null) return;
  const original = record.original;
  const asked = record.backingFor;
  // Still the backing asked for last, of the recording still open: work for another is dropped.
  const wanted = () => live(engine, record) && record.backingFor === asked && engine.inputs.backing?.id === backing.id;
  // A session's open decoded these very bytes already, at this rate.
  const left = takeDecoded(backing.bytes, record.context.sampleRate);
  (left !== null ? Promise.resolve(left) : decodeBuffer(record.context, backing.bytes)).then(
    async (decoded) => {
      if (!wanted()) return;
      // Its peak, its waveform and its copy aligned to the lead are made in slices of the page's
      // time. The offset may move meanwhile; the copy is then made again at the new one.
      const backingPeak = await peakOfSliced(channelsOf(decoded), inSlices);
      if (!wanted()) return;
      const backingColumns = await mixedPeaksSliced(channelsOf(decoded), inSlices);
      let alignment: number;
      let aligned: AudioBuffer;
      do {
        if (!wanted()) return;
        alignment = engine.inputs.mix.offset;
        aligned = await alignBackingSliced(decoded, original, alignment, inSlices);
      } while (wanted() && engine.inputs.mix.offset !== alignment);
      if (!wanted()) return;
      record.backingRaw = decoded;
      record.backingBytes = backing.bytes;
      record.backingPeak = backingPeak;
      record.backingColumns = backingColumns;
      record.alignment = alignment;
      record.backingBuffer = aligned;
      set(engine, { backingReady: true });
      applyLevels(engine);
      postEffects(engine);
    },
    (failure: unknown) => wanted() && set(engine, { backingError: decodeFailureMessage(failure, BACKING_FAILED) }),
  );
}

/** Places the backing at another offset from the lead; playback stops for it. */
export function realign(engine: EngineState, offset: number): void {
  const record = engine.record;
  if (record === null || record.backingRaw === null || record.original === null) return;
  pause(engine);
  record.alignment = offset;
  record.backingBuffer = alignBacking(record.backingRaw, record.original, offset);
}
