// A new render of the lead while the corrected lead plays: it fades in on the other lead lane over
// the old one, each lane with its own note gains, and a render that comes during a fade waits for it.
import type { NoteGainLaneNumber } from '../../domain/mix';
import { gainPreviewRegions, type BakedGainRegion } from '../../domain/noteGain/regions';
import { live, type EngineState } from './state';
import type { EngineRecord, Retiring } from './record';
import { ahead, clock, overtaken, player, positionAt, START_AHEAD, takeBack } from './nodes';
import { sourceEnded } from './transport';

const CROSSFADE = 0.012;

export function crossFade(engine: EngineState, record: EngineRecord, buffer: AudioBuffer, base: readonly BakedGainRegion[], lead = START_AHEAD): void {
  if (record.retiring !== null) {
    record.pendingCorrected = { buffer, base };
    return;
  }
  const host = record.host;
  if (host === null || record.source === null || record.gain === null) return;
  if (engine.inputs.loop == null && positionAt(record, ahead(record.context, lead)) >= buffer.duration) return;
  const lane: NoteGainLaneNumber = record.voiceLane === 0 ? 2 : 0;
  const { source, gain } = player(engine, record, buffer, lane);
  const at = ahead(record.context, lead);
  const position = positionAt(record, at);
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(record.voiceLevel, at + CROSSFADE);
  source.start(at, position);
  if (overtaken(record.context, at, lead)) {
    // The new render could begin late: the old one plays on untouched while it is placed further ahead.
    takeBack(record, gain, source, at);
    crossFade(engine, record, buffer, base, 2 * lead);
    return;
  }
  const gains = engine.inputs.noteGains;
  host.noteGains(gains === undefined ? [] : gainPreviewRegions(base, gains.desired, gains.ids), lane);
  host.noteClock(clock(engine, record, true, at, position), lane);
  const old: Retiring = { source: record.source, gain: record.gain, lane: record.voiceLane, base: record.noteGainBase, end: at + CROSSFADE };
  old.gain.gain.cancelScheduledValues(at);
  old.gain.gain.setValueAtTime(record.voiceLevel, at);
  old.gain.gain.linearRampToValueAtTime(0, at + CROSSFADE);
  old.source.onended = null;
  old.source.stop(at + CROSSFADE);
  record.retiring = old;
  source.onended = () => sourceEnded(engine, record, source);
  record.source = source;
  record.gain = gain;
  record.voiceLane = lane;
  record.noteGainBase = base;
  record.offset = position;
  record.started = at;
  const retired = old.source;
  retired.onended = () => {
    if (!live(engine, record) || record.retiring?.source !== retired) return;
    record.retiring = null;
    host.noteClock(clock(engine, record, false, record.context.currentTime, 0), old.lane);
    const pending = record.pendingCorrected;
    record.pendingCorrected = null;
    if (pending !== null && record.source !== null && record.playingCorrected) crossFade(engine, record, pending.buffer, pending.base);
  };
}
