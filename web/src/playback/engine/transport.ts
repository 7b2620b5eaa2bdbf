// The transport: play from the position with every track on one song clock, pause with fades,
// seek, speed, the end of the song, and resuming the context inside the user's next gesture.
import type { Speed } from '../../domain/frame';
import { needsStream } from '../liveChains';
import { PLAY_FAILED } from './messages';
import { live, set, type EngineState } from './state';
import { forgetSources, type EngineRecord } from './record';
import { levels, postNoteGains } from './meters';
import { ahead, clock, currentPosition, fadeOut, overtaken, player, rampIn, START_AHEAD, withdraw } from './nodes';
import { clickPlayer, startClick } from './click';
import { startVoices, voicePlayers } from './voices';

const POSITION_REFRESH_MS = 200;
/** Past the pause's fades, so that none is cut short. */
const REST_AFTER_MS = 50;
const SPEEDS: readonly Speed[] = [0.25, 0.5, 0.75, 1];
/** How long a play waits for the context to resume before it reports that playback could not start. */
export const RESUME_LIMIT_MS = 3_000;

/** Stops listening for the gesture that resumes the record's context. */
export function disarmGesture(record: EngineRecord): void {
  if (record.wake === null) return;
  document.removeEventListener('pointerdown', record.wake, true);
  document.removeEventListener('keydown', record.wake, true);
  record.wake = null;
}

/**
 * Until the context runs, resumes it inside the user's next pointer or key press: a webview
 * may leave a resume asked for outside a gesture pending for ever, and auditions ask after awaits.
 */
export function armGesture(engine: EngineState, record: EngineRecord): void {
  if (record.wake !== null || record.context.state === 'running' || typeof document === 'undefined') return;
  const wake = () => {
    if (!live(engine, record) || record.context.state === 'running') {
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
export async function awake(engine: EngineState, record: EngineRecord): Promise<boolean> {
  if (record.context.state !== 'running' && record.waking !== null) await record.waking.catch(() => {});
  if (record.context.state === 'running') return true;
  if (live(engine, record)) armGesture(engine, record);
  return false;
}

/** The lead source the inputs ask for, once decoded. */
function chosen(engine: EngineState, record: EngineRecord, inputs = engine.inputs): AudioBuffer | null {
  return inputs.source === 'corrected' ? record.corrected : record.original;
}

/** Whether playback can start for `inputs`: the mix runs and every source it needs is in. */
export function ready(engine: EngineState, inputs = engine.inputs): boolean {
  const record = engine.record;
  if (record === null || record.host === null) return false;
  if (chosen(engine, record, inputs) === null) return false;
  if (!engine.exposed.pluginReady && (inputs.chains ?? []).some((chain) => needsStream(chain, inputs.source))) return false;
  return inputs.backing == null || record.backingBuffer !== null;
}

function startRefresh(engine: EngineState): void {
  if (engine.refresh !== null) return;
  engine.refresh = setInterval(() => set(engine, { position: currentPosition(engine) }), POSITION_REFRESH_MS);
}

export function stopRefresh(engine: EngineState): void {
  if (engine.refresh !== null) clearInterval(engine.refresh);
  engine.refresh = null;
}

/** Stops with fades and keeps the position. */
export function pause(engine: EngineState): void {
  engine.generation += 1;
  const record = engine.record;
  if (record === null) return;
  if (record.source === null && record.previewEnd === null) return;
  const position = currentPosition(engine);
  const now = record.context.currentTime;
  record.host?.flush();
  fadeOut(record.clickGain, record.clickSource, now);
  fadeOut(record.backingGain, record.backingSource, now);
  for (const voice of record.voices.values()) fadeOut(voice.gain, voice.source, now);
  record.clickDelay.disconnect();
  record.clickDelay = record.freshDelay(record.host?.latency ?? 0);
  record.pendingCorrected = null;
  if (record.retiring !== null) fadeOut(record.retiring.gain, record.retiring.source, now);
  record.host?.noteClock(clock(engine, record, false, now, position), 0);
  record.host?.noteClock(clock(engine, record, false, now, position), 2);
  record.host?.transport(clock(engine, record, false, now, position));
  fadeOut(record.gain, record.source, now);
  forgetSources(record);
  record.offset = position;
  record.previewEnd = null;
  record.playingCorrected = false;
  stopRefresh(engine);
  set(engine, { playing: false, auditioning: false, auditionEnd: null, position });
}

/**
 * Pauses, and once the fades have played stops the context's audio thread: paused, the mix and
 * its live plug-in chains still render every block, a good part of a core that a long task of the
 * page (an export) then has instead. The next play, audition or press resumes the context.
 */
export function rest(engine: EngineState): void {
  pause(engine);
  const record = engine.record;
  if (record === null) return;
  setTimeout(() => {
    // Not by the generation: the page's own changes meanwhile (a busy studio) pause again.
    const idle = record.source === null && record.previewEnd === null;
    if (idle && live(engine, record) && record.context.state === 'running') void record.context.suspend().catch(() => {});
  }, REST_AFTER_MS);
}

export function seek(engine: EngineState, seconds: number): void {
  const record = engine.record;
  const wasPlaying = record?.source != null && record.previewEnd === null;
  pause(engine);
  if (record === null) return;
  const duration = record.original?.duration ?? 0;
  record.offset = Math.min(Math.max(0, Number.isFinite(seconds) ? seconds : 0), duration);
  set(engine, { position: record.offset });
  if (wasPlaying) resumeAndStart(engine);
}

/**
 * Pauses and returns to the song's start. Unlike a seek, it never plays on: a press of Stop while
 * the song plays must leave it stopped, not start it over.
 */
export function stop(engine: EngineState): void {
  pause(engine);
  const record = engine.record;
  if (record === null) return;
  record.offset = 0;
  set(engine, { position: 0 });
}

export function playPause(engine: EngineState): void {
  const record = engine.record;
  if (record === null || !engine.inputs.enabled || !ready(engine)) return;
  if (record.source !== null) pause(engine);
  else resumeAndStart(engine);
}

export function setSpeed(engine: EngineState, speed: Speed): void {
  if (!SPEEDS.includes(speed)) return;
  engine.speed = speed;
  const record = engine.record;
  if (record === null) {
    engine.changed();
    return;
  }
  const playing = record.source !== null && record.previewEnd === null;
  if (playing) pause(engine);
  record.speed = speed;
  engine.changed();
  if (playing) resumeAndStart(engine);
}

/**
 * Resumes the context and starts once it runs. An output that answers at all answers a resume
 * within milliseconds; a resume still unanswered after `RESUME_LIMIT_MS` (a webview that holds a
 * resume asked for outside a user's gesture pending for ever, an output that never opens) is given
 * up, and the page says that playback could not start instead of waiting in silence. Only the
 * latest attempt starts or reports: a pause or another press meanwhile takes this one back.
 */
export function resumeAndStart(engine: EngineState): void {
  const record = engine.record;
  if (record === null || !engine.inputs.enabled || !ready(engine)) return;
  const generation = ++engine.generation;
  const current = () => live(engine, record) && generation === engine.generation;
  let settled = false;
  const failed = () => {
    settled = true;
    if (!current()) return;
    pause(engine);
    set(engine, { playError: PLAY_FAILED });
  };
  const limit = setTimeout(() => settled || failed(), RESUME_LIMIT_MS);
  record.context.resume().then(
    () => {
      if (settled) return;
      settled = true;
      clearTimeout(limit);
      const running = record.context.state === 'running';
      if (running) disarmGesture(record);
      if (!running) failed();
      else if (current()) start(engine, record);
    },
    () => {
      if (settled) return;
      clearTimeout(limit);
      failed();
    },
  );
}

function start(engine: EngineState, record: EngineRecord, lead = START_AHEAD): void {
  const buffer = chosen(engine, record);
  const host = record.host;
  if (buffer === null || host === null) return;
  record.previewEnd = null;
  const corrected = engine.inputs.source === 'corrected';
  host.source(corrected);
  const loop = engine.inputs.loop ?? null;
  let position = record.offset;
  if (position >= buffer.duration || (loop != null && (position < loop.startSeconds || position >= loop.endSeconds))) {
    position = loop?.startSeconds ?? 0;
  }
  const mixLevels = levels(engine, record);
  const lane = record.voiceLane;
  // Every source is made and connected before the start time is chosen: that work can wait for
  // the audio thread, and the starts that follow should be over long before that time comes.
  const { source, gain } = player(engine, record, buffer, lane);
  const click = clickPlayer(engine, record, position);
  const voices = voicePlayers(engine, record, position);
  const backingPlayer = record.backingBuffer !== null && position < record.backingBuffer.duration ? player(engine, record, record.backingBuffer, 1) : null;
  const at = ahead(record.context, lead);
  rampIn(gain, at, mixLevels.lead);
  record.voiceLevel = mixLevels.lead;
  if (corrected) record.noteGainBase = record.correctedBase;
  postNoteGains(engine);
  host.noteClock(clock(engine, record, corrected, at, position), lane);
  host.transport(clock(engine, record, true, at, position));
  source.start(at, position);
  source.onended = () => sourceEnded(engine, record, source);
  record.source = source;
  record.gain = gain;
  record.playingCorrected = corrected;
  record.offset = position;
  record.started = at;
  startClick(engine, record, at, position, click);
  startVoices(engine, record, at, position, voices);
  if (backingPlayer !== null) {
    rampIn(backingPlayer.gain, at, mixLevels.backing);
    backingPlayer.source.start(at, position);
    record.backingSource = backingPlayer.source;
    record.backingGain = backingPlayer.gain;
  }
  if (overtaken(record.context, at, lead)) {
    // Take the whole start back and place it further ahead, so that no track begins late.
    withdraw(record, at);
    start(engine, record, 2 * lead);
    return;
  }
  startRefresh(engine);
  set(engine, { playing: true, playError: null, position });
}

/** Marks the playing state of a note audition that started and will have been heard to its end at `end` (page clock). */
export function auditionStarted(engine: EngineState, position: number, end: number): void {
  startRefresh(engine);
  set(engine, {
    playing: true, auditioning: true, auditionEnd: end, position, ...(engine.exposed.playError === PLAY_FAILED ? { playError: null } : {}),
  });
}

/** The lead's source came to its end: the song (or the audition) is over once the stages' delay has passed. */
export function sourceEnded(engine: EngineState, record: EngineRecord, source: AudioBufferSourceNode): void {
  if (!live(engine, record) || record.source !== source) return;
  const finish = () => {
    if (!live(engine, record) || record.source !== source) return;
    const now = record.context.currentTime;
    for (const node of [record.clickSource, record.backingSource]) {
      try {
        node?.stop();
      } catch {
        // Never started.
      }
    }
    for (const voice of record.voices.values()) fadeOut(voice.gain, voice.source, now);
    record.voices.clear();
    const end = record.previewEnd ?? record.original?.duration ?? 0;
    record.offset = end;
    record.source = null;
    record.gain = null;
    record.previewEnd = null;
    record.playingCorrected = false;
    record.host?.noteClock(clock(engine, record, false, now, end), 0);
    record.host?.noteClock(clock(engine, record, false, now, end), 2);
    record.host?.transport(clock(engine, record, false, now, end));
    record.host?.flush();
    stopRefresh(engine);
    set(engine, { playing: false, auditioning: false, auditionEnd: null, position: end });
  };
  const latency = record.host?.latency ?? 0;
  if (latency > 0) setTimeout(finish, latency * 1000);
  else finish();
}
