// The click: one buffer of the whole song's clicks on the grid, played beside the sources through
// a delay that matches the plug-in stages' latency.
import { DEFAULT_GRID } from '../../domain/barGrid';
import { CLICK_RATE, MetronomeClick } from '../metronome';
import type { EngineState } from './state';
import type { EngineRecord } from './record';
import { CLICK_SHARE, clickLevel } from './meters';
import { ahead, currentPosition, player } from './nodes';

const CLICK_AHEAD = 0.01;

function clickBufferFor(engine: EngineState, record: EngineRecord): AudioBuffer | null {
  const grid = engine.inputs.grid ?? null;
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
export function clickPlayer(engine: EngineState, record: EngineRecord, position: number): { source: AudioBufferSourceNode; gain: GainNode } | null {
  const level = clickLevel(engine);
  if (level === null || record.original === null) return null;
  const buffer = clickBufferFor(engine, record);
  if (buffer === null || position >= buffer.duration) return null;
  if (record.previewEnd !== null && position >= record.previewEnd) return null;
  const click = player(engine, record, buffer, -1, record.clickDelay);
  click.gain.gain.value = level * CLICK_SHARE;
  return click;
}

export function startClick(
  engine: EngineState, record: EngineRecord, at: number, position: number, click = clickPlayer(engine, record, position),
): void {
  if (click === null) return;
  click.source.start(at, position);
  if (record.previewEnd !== null) click.source.stop(at + (record.previewEnd - position) / record.speed);
  record.clickSource = click.source;
  record.clickGain = click.gain;
}

/** A change of the click's switch, level or grid: restart it where the sources are. */
export function clickChanged(engine: EngineState): void {
  const record = engine.record;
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
  const position = currentPosition(engine, false) + CLICK_AHEAD * record.speed;
  startClick(engine, record, at, position);
}
