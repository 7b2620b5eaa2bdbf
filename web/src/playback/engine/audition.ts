// Auditions: a note preview from the back end played in place of the lead with the backing and
// the click under it, and the backing heard at a trial offset.
import { peakOf } from '../../domain/audio/peaks';
import { decodeBuffer } from '../../song/decodeAudio';
import type { MixProcessorHost } from '../MixProcessorHost';
import { PLAY_FAILED } from './messages';
import { live, set, type EngineState } from './state';
import { channelsOf, type EngineRecord } from './record';
import { levels } from './meters';
import { ahead, clock, overtaken, player, RAMP, stopAll, withdraw } from './nodes';
import { clickPlayer, startClick } from './click';
import { auditionStarted, awake, pause, ready, resumeAndStart, sourceEnded } from './transport';
import { realign } from './sources';

const AUDITION_AHEAD = 0.015;

/** The audition envelope's corners for a length in context seconds. */
export function auditionEnvelope(length: number): { fadeIn: number; fadeOut: number; end: number } {
  return { fadeIn: Math.min(RAMP, length / 3), fadeOut: Math.max(length - RAMP, length / 3), end: length };
}

/** Pauses, places the backing at a trial offset and plays from `position`. */
export function auditionOffset(engine: EngineState, offset: number, position?: number): void {
  const record = engine.record;
  if (record === null || !engine.inputs.enabled || !ready(engine) || record.backingRaw === null || record.original === null) return;
  realign(engine, offset);
  if (position !== undefined) record.offset = Math.min(Math.max(0, position), record.original.duration);
  resumeAndStart(engine);
}

/** Pauses for a note preview; the check it returns fails once anything else paused or started since. */
export function beginNotePreview(engine: EngineState): () => boolean {
  pause(engine);
  const record = engine.record;
  const generation = engine.generation;
  return () => engine.record === record && record !== null && !record.closed && engine.generation === generation;
}

export async function auditionNote(engine: EngineState, wav: Uint8Array, startSeconds: number, allowed: () => boolean): Promise<boolean> {
  const record = engine.record;
  if (record === null || record.host === null || record.original === null || !allowed()) return false;
  const preview = await decodeBuffer(record.context, wav);
  if (!allowed()) return false;
  if (!(await awake(engine, record))) {
    // Reported rather than awaited: outside a gesture the resume may never settle and would hold the queue.
    if (live(engine, record) && allowed()) set(engine, { playError: PLAY_FAILED });
    return false;
  }
  if (!allowed()) return false;
  stopAll(record);
  record.host.source(false);
  const host = record.host;
  const end = Math.min(record.original.duration, startSeconds + preview.duration);
  const length = end - startSeconds;
  if (!(length > 0)) return false;
  record.previewEnd = end;
  playAudition(engine, record, host, preview, startSeconds, end);
  return true;
}

/** Schedules a note audition; one the audio thread may have overtaken is placed again further ahead. */
function playAudition(
  engine: EngineState, record: EngineRecord, host: MixProcessorHost, preview: AudioBuffer, startSeconds: number, end: number, lead = AUDITION_AHEAD,
): void {
  const length = end - startSeconds;
  const mixLevels = levels(engine, record, peakOf(channelsOf(preview)));
  const previewPlayer = player(engine, record, preview, 0);
  const backingPlayer = record.backingBuffer !== null && startSeconds < record.backingBuffer.duration ? player(engine, record, record.backingBuffer, 1) : null;
  const click = clickPlayer(engine, record, startSeconds);
  const f = ahead(record.context, lead);
  const n = length / record.speed;
  const envelope = auditionEnvelope(n);
  const shape = (gain: GainNode, level: number) => {
    gain.gain.setValueAtTime(0, f);
    gain.gain.linearRampToValueAtTime(level, f + envelope.fadeIn);
    gain.gain.setValueAtTime(level, f + envelope.fadeOut);
    gain.gain.linearRampToValueAtTime(0, f + envelope.end);
  };
  shape(previewPlayer.gain, mixLevels.lead);
  previewPlayer.source.start(f, 0, length);
  record.voiceLane = 0;
  if (backingPlayer !== null) {
    shape(backingPlayer.gain, mixLevels.backing);
    backingPlayer.source.start(f, startSeconds, length);
    record.backingSource = backingPlayer.source;
    record.backingGain = backingPlayer.gain;
  }
  host.noteClock(clock(engine, record, false, f, startSeconds), 0);
  host.noteClock(clock(engine, record, false, f, startSeconds), 2);
  host.transport(clock(engine, record, true, f, startSeconds, false), false);
  record.offset = startSeconds;
  record.started = f;
  record.source = previewPlayer.source;
  record.gain = previewPlayer.gain;
  record.playingCorrected = false;
  startClick(engine, record, f, startSeconds, click);
  previewPlayer.source.onended = () => sourceEnded(engine, record, previewPlayer.source);
  if (overtaken(record.context, f, lead)) {
    withdraw(record, f);
    playAudition(engine, record, host, preview, startSeconds, end, 2 * lead);
    return;
  }
  // Heard to its end once its last sample has passed the stages' delay: known now, on the audio
  // clock, so waits that begin there need not hang on when the page is told that the source ended.
  const heard = f + n + host.latency - record.context.currentTime;
  auditionStarted(engine, startSeconds, performance.now() + 1000 * Math.max(0, heard));
}

export function stopNotePreview(engine: EngineState): void {
  if (engine.record?.previewEnd != null) pause(engine);
}
