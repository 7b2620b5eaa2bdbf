// Opening a lead recording (its context, its mix processor, its original lead) and closing it.
import { MixProcessorHost } from '../MixProcessorHost';
import { MIX_NOT_STARTED, MIX_STOPPED } from './messages';
import { INITIAL, live, set, type EngineState } from './state';
import { EngineRecord } from './record';
import { latencyArrived, metersArrived, postAudibility, postEffects, postNoteGains, postVoices } from './meters';
import { stopAll } from './nodes';
import { armGesture, disarmGesture, pause, stopRefresh } from './transport';
import { chainReported, chainStatus, syncChains } from './chains';
import { readOriginal } from './sources';

export function open(engine: EngineState, assetId: string, duration: number, rate: number | null = null): void {
  engine.generation += 1;
  engine.exposed = { ...INITIAL };
  let record: EngineRecord;
  try {
    record = new EngineRecord(assetId, duration, engine.speed, rate);
  } catch {
    set(engine, { error: MIX_NOT_STARTED });
    return;
  }
  engine.record = record;
  armGesture(engine, record);
  // The webview may also suspend a running context (another device, a sleep); the next press resumes it.
  record.context.onstatechange = () => {
    if (!live(engine, record)) return;
    if (record.context.state === 'running') disarmGesture(record);
    else armGesture(engine, record);
  };
  record.backingLevel = engine.inputs.mix.backingLevel;
  record.alignment = engine.inputs.mix.offset;
  engine.changed();
  MixProcessorHost.create(record.context, {
    meters: (meters) => metersArrived(engine, record, meters),
    failed: () => {
      if (!live(engine, record)) return;
      pause(engine);
      set(engine, { mixReady: false, error: MIX_STOPPED });
    },
    status: (text) => chainStatus(engine, record, text),
    latency: (seconds) => latencyArrived(engine, record, seconds),
    report: (key, report) => chainReported(engine, record, key, report),
  }).then(
    (host) => {
      if (!live(engine, record)) {
        host.close();
        return;
      }
      record.host = host;
      postNoteGains(engine);
      postVoices(engine);
      host.leadMute(engine.inputs.leadOffSpans ?? []);
      postAudibility(engine);
      postEffects(engine);
      set(engine, { mixReady: true });
      syncChains(engine);
    },
    () => live(engine, record) && set(engine, { error: MIX_NOT_STARTED }),
  );
  readOriginal(engine, record);
}

export function close(engine: EngineState): void {
  const record = engine.record;
  if (record === null) return;
  engine.generation += 1;
  record.closed = true;
  disarmGesture(record);
  stopAll(record);
  record.host?.close();
  void record.context.close().catch(() => {});
  engine.record = null;
  stopRefresh(engine);
}
