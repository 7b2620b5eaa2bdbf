// What the roll writes: the timeline's accessible name, the note names over the bars of a close
// view, and the corrected curve's switch title.
import type { MusicalKey, PitchAnalysis, PitchFrame } from '../../domain/audio';
import { formatClock, formatGainDb, noteName } from '../../domain/format';
import type { NoteVisual, RenderPitch } from './lanes';
import { EDITED_TITLE } from './PitchLane';
import type { PitchView, TimeView } from './view';

/** Note names are written over the bars only in a view this short. */
const LABEL_SPAN_SECONDS = 16;
/** A bar narrower than this share of the view gets no name. */
const LABEL_MIN_SHARE = 0.036;

interface TimelineState {
  analysis: PitchAnalysis | null;
  timeView: TimeView;
  showOriginal: boolean;
  showCorrected: boolean;
  renderPitch: RenderPitch | null;
  musicalKey: MusicalKey | null;
  /** How many notes carry decisions of the user's. */
  decided: number;
}

export function timelineLabel(state: TimelineState): string {
  const { analysis, timeView, renderPitch, musicalKey: key } = state;
  if (analysis === null) return 'Pitch timeline, empty';
  return (
    `Pitch timeline from ${formatClock(timeView.start)} to ${formatClock(timeView.start + timeView.span)}, with ${analysis.notes.length} sung notes, ${state.showOriginal ? 'original pitch visible' : 'original pitch hidden'}` +
    (state.showCorrected ? (renderPitch?.stale ? ', previous corrected pitch visible' : ', measured corrected pitch visible') : '') +
    (key === null ? '' : `, ${key.tonic} ${key.scale} highlighted`) +
    (state.decided > 0 ? `, ${state.decided} with your decisions` : '')
  );
}

export interface NoteLabel {
  id: string;
  /** Fractions of the plot's width and height. */
  left: number;
  top: number;
  text: string;
}

/** Each shown note's name (and its volume change) at its bar's start, in a close view only. */
export function noteLabels(visuals: readonly NoteVisual[], view: TimeView, pitch: PitchView, gains: ReadonlyMap<string, number>): NoteLabel[] {
  if (view.span > LABEL_SPAN_SECONDS) return [];
  const lanes = pitch.high - pitch.low + 1;
  return visuals.flatMap((visual) => {
    const active = visual.active?.note;
    if (active === undefined) return [];
    const left = Math.max(active.startSeconds, view.start);
    const right = Math.min(active.endSeconds, view.start + view.span);
    if (right - left < LABEL_MIN_SHARE * view.span) return [];
    if (active.measuredMidi < pitch.low - 0.5 || active.measuredMidi > pitch.high + 0.5) return [];
    const gain = gains.get(visual.original.id);
    return [
      {
        id: visual.original.id,
        left: (left - view.start) / view.span,
        top: (pitch.high + 0.5 - active.measuredMidi) / lanes,
        text: `${noteName(active.measuredMidi)}${gain === undefined ? '' : ` · ${formatGainDb(gain)}`}`,
      },
    ];
  });
}

/** Why the corrected curve looks as it does, or what its switch does. */
export function correctedTitle(guides: readonly (readonly PitchFrame[])[], renderPitch: RenderPitch | null): string {
  if (guides.length > 0) return EDITED_TITLE;
  if (renderPitch?.stale) return 'Corrected pitch follows the applied correction';
  if (renderPitch !== null && !renderPitch.frames.some((frame) => frame.frequencyHz !== null)) {
    return 'No voiced pitch detected in the corrected recording';
  }
  return 'Show corrected pitch';
}
