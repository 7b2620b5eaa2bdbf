// Where a render baked each note's gain, and which notes the mixer must correct live until the
// next render: the difference between the gains the user wants and the ones in the audio.
import type { CorrectedAudio, NoteGain, SungNote, TuningSettings } from '../audio';

// Timing moves and notes come from separate computations; this much slack still counts as inside.
const CONTAINS_SLACK_SECONDS = 1e-8;

export interface BakedGainRegion {
  noteId: string;
  startSeconds: number;
  endSeconds: number;
  gainDb: number;
  /** Only when the render reports one; absent means version 1. */
  envelopeVersion?: number;
  sampleRateHz?: number;
}

export interface GainPreviewRegion extends BakedGainRegion {
  desiredDb: number;
}

function firstBy<T extends { noteId: string }>(list: readonly T[] | undefined): Map<string, T> {
  const byId = new Map<string, T>();
  for (const entry of list ?? []) if (!byId.has(entry.noteId)) byId.set(entry.noteId, entry);
  return byId;
}

function movedBy(note: SungNote, render: CorrectedAudio): number {
  for (const move of render.timingMoves ?? []) {
    // Sessions from older builds may carry moves without their source span; those place nothing.
    if (typeof move.sourceStartSeconds !== 'number' || typeof move.sourceEndSeconds !== 'number') continue;
    if (
      note.startSeconds >= move.sourceStartSeconds - CONTAINS_SLACK_SECONDS &&
      note.endSeconds <= move.sourceEndSeconds + CONTAINS_SLACK_SECONDS
    ) {
      return move.targetSeconds - move.sourceSeconds;
    }
  }
  return 0;
}

/**
 * One region per effective note where the render placed it: moved by the first timing move
 * that holds the note (a note's own move comes before the phrase moves), as long as its length
 * edit or its own length, at the render settings' gain.
 */
export function bakedGainRegions(
  notes: readonly SungNote[],
  settings: TuningSettings,
  render: CorrectedAudio,
  sampleRateHz?: number,
): BakedGainRegion[] {
  const gains = firstBy(settings.noteGain);
  const lengths = firstBy(settings.noteLengths);
  return notes.map((note) => {
    const startSeconds = note.startSeconds + movedBy(note, render);
    const length = lengths.get(note.id)?.durationSeconds ?? note.endSeconds - note.startSeconds;
    const region: BakedGainRegion = {
      noteId: note.id,
      startSeconds,
      endSeconds: startSeconds + length,
      gainDb: gains.get(note.id)?.gainDb ?? 0,
    };
    if (render.noteGainEnvelopeVersion !== undefined) region.envelopeVersion = render.noteGainEnvelopeVersion;
    if (sampleRateHz !== undefined) region.sampleRateHz = sampleRateHz;
    return region;
  });
}

/**
 * The regions whose gain must be corrected live, each with the gain the user now wants, by
 * start: those whose wanted gain differs from the baked one, and those whose render baked a
 * gain with the first envelope.
 */
export function gainPreviewRegions(
  baked: readonly BakedGainRegion[],
  desired: readonly NoteGain[],
  effectiveIds: Iterable<string>,
): GainPreviewRegion[] {
  const ids = new Set(effectiveIds);
  const wanted = firstBy(desired);
  return baked
    .filter((region) => ids.has(region.noteId))
    .map((region) => ({ ...region, desiredDb: wanted.get(region.noteId)?.gainDb ?? 0 }))
    .filter(
      (region) =>
        region.desiredDb !== region.gainDb || ((region.envelopeVersion ?? 1) < 2 && region.gainDb !== 0),
    )
    .sort((a, b) => a.startSeconds - b.startSeconds);
}
