// Levels in and meters out: the headroom that keeps the predicted mix under the ceiling, the
// levels, audibility, note gains and effects the processor is given, and the meters and latency
// it reports back.
import { mixAudibility, type AudibleVoice } from '../../domain/harmony/model';
import type { MixMeters } from '../../domain/mix';
import { gainPreviewRegions, type BakedGainRegion } from '../../domain/noteGain/regions';
import { MAX_CEILING } from '../mix/VocalEffects';
import { live, set, type EngineState } from './state';
import type { EngineRecord } from './record';

/** The click's share of the ceiling at full click level. */
export const CLICK_SHARE = 0.25;
export const DEFAULT_CLICK_LEVEL = 0.4;
/** Seconds of the glide to a new lead or backing level. */
const GLIDE = 0.01;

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

/** The click's level, or null while the click is off. */
export function clickLevel(engine: EngineState): number | null {
  const { mix } = engine.inputs;
  return mix.metronome === true ? (mix.metronomeLevel ?? DEFAULT_CLICK_LEVEL) : null;
}

export function levels(engine: EngineState, record: EngineRecord, previewPeak = 0): { lead: number; backing: number; scale: number; ceiling: number } {
  const { mix } = engine.inputs;
  const leadPeak = Math.max(record.peaks.original ?? 1, record.peaks.corrected ?? 0, previewPeak);
  const voices = engine.inputs.voices ?? [];
  const backing = record.backingBuffer === null ? null : { peak: record.backingPeak, level: mix.backingLevel };
  const { scale, ceiling } = headroom(leadPeak, mix.vocalLevel, voices, backing, clickLevel(engine));
  return { lead: mix.vocalLevel * scale, backing: mix.backingLevel * scale, scale, ceiling };
}

function audibility(engine: EngineState) {
  const { mix } = engine.inputs;
  const voices: AudibleVoice[] = (engine.inputs.voices ?? []).map((voice) => ({ id: voice.id, mute: voice.mute, solo: voice.solo }));
  const hasBacking = engine.inputs.backing != null;
  return { mix, hasBacking, voices, audible: mixAudibility(mix, hasBacking, voices) };
}

export function postVoices(engine: EngineState): void {
  const record = engine.record;
  if (record === null || record.host === null) return;
  const voices = engine.inputs.voices ?? [];
  const { scale, lead } = levels(engine, record);
  const audible = audibility(engine).audible.voices;
  record.host.voices(voices.map((voice) => ({
    id: voice.id,
    pan: voice.pan,
    gain: audible[voice.id] === true ? voice.gain * (voice.vocal ? scale : lead) : 0,
    vocal: voice.vocal,
    stereo: (voice.buffer?.numberOfChannels ?? 1) > 1,
  })));
}

export function postAudibility(engine: EngineState): void {
  const record = engine.record;
  if (record?.host == null) return;
  const { mix, hasBacking, voices } = audibility(engine);
  record.host.monitor(mix, hasBacking, voices);
}

export function postEffects(engine: EngineState): void {
  const record = engine.record;
  if (record?.host == null) return;
  record.host.update(engine.inputs.mix.effects, levels(engine, record).ceiling);
}

/** Lead and backing levels glide to the current mix; the voices are posted again. */
export function applyLevels(engine: EngineState): void {
  const record = engine.record;
  if (record === null) return;
  const { lead, backing } = levels(engine, record);
  const now = record.context.currentTime;
  if (record.gain !== null && record.previewEnd === null) record.gain.gain.setTargetAtTime(lead, now, GLIDE);
  if (record.backingGain !== null && record.previewEnd === null) record.backingGain.gain.setTargetAtTime(backing, now, GLIDE);
  record.voiceLevel = lead;
  record.backingLevel = engine.inputs.mix.backingLevel;
  postVoices(engine);
}

export function postNoteGains(engine: EngineState): void {
  const record = engine.record;
  if (record?.host == null) return;
  const gains = engine.inputs.noteGains;
  const regions = (base: readonly BakedGainRegion[]) => (gains === undefined ? [] : gainPreviewRegions(base, gains.desired, gains.ids));
  record.host.noteGains(regions(record.noteGainBase), record.voiceLane);
  if (record.retiring !== null) record.host.noteGains(regions(record.retiring.base), record.retiring.lane);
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

/** Meters arrive ten times a second; the page only redraws when they moved. */
export function metersArrived(engine: EngineState, record: EngineRecord, meters: MixMeters): void {
  if (live(engine, record) && !sameMeters(meters, engine.exposed.meters)) set(engine, { meters });
}

/** The plug-in stages' delay: the click is delayed alike, and the position reads it off. */
export function latencyArrived(engine: EngineState, record: EngineRecord, seconds: number): void {
  if (!live(engine, record)) return;
  record.clickDelay.delayTime.value = Math.min(5, seconds);
  set(engine, { latency: seconds });
}
