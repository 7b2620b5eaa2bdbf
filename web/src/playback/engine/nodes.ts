// The sources and gains the engine schedules on the context's clock, where the song is at a
// context time, and how scheduled sources are taken back.
import type { SongClock } from '../../domain/mix';
import type { EngineState } from './state';
import { forgetSources, type EngineRecord } from './record';

export const START_AHEAD = 0.02;
/** The furthest a start is pushed ahead when the audio thread keeps overtaking the scheduling. */
const LATEST_AHEAD = 0.32;
const QUANTUM = 128;
/** The block the audio thread renders now and the next one, which may not see a new source yet. */
const UNSAFE_FRAMES = 2 * QUANTUM;
/** Seconds of the fades that start and stop a source without a click. */
export const RAMP = 0.008;

/**
 * A start `lead` seconds from now, on a frame boundary: sources then play their samples as they
 * are rather than interpolated between frames.
 */
export function ahead(context: BaseAudioContext, lead: number): number {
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
export function overtaken(context: BaseAudioContext, at: number, lead: number): boolean {
  return lead < LATEST_AHEAD && frameAt(context, at) < frameAt(context, context.currentTime) + UNSAFE_FRAMES;
}

/** A source of a buffer at the current speed into a gain node into a processor input. */
export function player(
  engine: EngineState, record: EngineRecord, buffer: AudioBuffer, input: number, destination: AudioNode | null = null,
): { source: AudioBufferSourceNode; gain: GainNode } {
  const source = record.context.createBufferSource();
  source.buffer = buffer;
  source.playbackRate.value = record.speed;
  const loop = engine.inputs.loop ?? null;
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

export function rampIn(gain: GainNode, at: number, level: number): void {
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(level, at + RAMP);
}

export function clock(engine: EngineState, record: EngineRecord, running: boolean, when: number, offset: number, loop = true): SongClock {
  const range = loop && record.previewEnd === null ? (engine.inputs.loop ?? null) : null;
  return { running, when, offset, speed: record.speed, loop: range === null ? null : { ...range } };
}

/** The song position heard now; `withLatency` false gives the one the sources play. */
export function currentPosition(engine: EngineState, withLatency = true): number {
  const record = engine.record;
  if (record === null || record.original === null) return 0;
  const playing = record.source !== null;
  const latency = withLatency && record.host !== null ? record.host.latency : 0;
  const elapsed = playing ? record.context.currentTime - record.started - latency : 0;
  let position = record.offset + Math.max(0, elapsed) * record.speed;
  const loop = engine.inputs.loop ?? null;
  if (playing && loop != null && record.previewEnd === null && position >= loop.endSeconds) {
    const length = loop.endSeconds - loop.startSeconds;
    if (length > 0) position = loop.startSeconds + ((((position - loop.startSeconds) % length) + length) % length);
  }
  const cap = record.previewEnd ?? record.original.duration;
  return Math.min(position, cap);
}

/** The song position the sources reach at context time `at`, before the tiers' delay. */
export function positionAt(record: EngineRecord, at: number): number {
  return record.offset + Math.max(0, at - record.started) * record.speed;
}

export function fadeOut(gain: GainNode | null, source: AudioBufferSourceNode | null, now: number): void {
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

export function stopAll(record: EngineRecord): void {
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
export function takeBack(record: EngineRecord, gain: GainNode | null, source: AudioBufferSourceNode | null, at: number): void {
  if (gain === null || source === null) return;
  const { context } = record;
  if (frameAt(context, context.currentTime) + QUANTUM > frameAt(context, at)) {
    fadeOut(gain, source, context.currentTime);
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
export function withdraw(record: EngineRecord, at: number): void {
  takeBack(record, record.clickGain, record.clickSource, at);
  takeBack(record, record.backingGain, record.backingSource, at);
  for (const voice of record.voices.values()) takeBack(record, voice.gain, voice.source, at);
  takeBack(record, record.gain, record.source, at);
  forgetSources(record);
}
