// The roll's notes as drawn: each sung note with its edits and the drag in progress applied, the
// corrected pitch measured from the current render, the guides an edit draws before its render,
// and the pitch lanes all of it reaches.
import { useMemo } from 'react';
import type { PitchAnalysis, PitchFrame, SungNote } from '../../domain/audio';
import type { RollDisplay } from './display';
import {
  currentRenderPitch,
  editGuides,
  measuredCorrectedNotes,
  noteVisuals,
  pitchBounds,
  type DragPreview,
  type HitLayer,
  type NoteVisual,
  type RenderPitch,
} from './lanes';
import type { PianoRollEdit, PianoRollView } from './rollTypes';
import type { PitchView } from './view';

export interface NoteLayers {
  notes: readonly SungNote[];
  renderPitch: RenderPitch | null;
  correctedFrames: PitchFrame[];
  /** The corrected pitch is chosen and the current render has one. */
  showCorrected: boolean;
  measured: ReadonlyMap<string, SungNote>;
  bounds: PitchView;
  visuals: NoteVisual[];
  visualOf: ReadonlyMap<string, NoteVisual>;
  /** The notes where the edits put them. */
  effective: SungNote[];
  guides: { guides: PitchFrame[][]; measured: PitchFrame[] };
  /** The pitch a note shows: its target, else its measured corrected pitch when shown, else its sung one. */
  shownMidi: (note: SungNote) => number;
  /** The shown curves and notes, topmost last, for finding the note under a point. */
  hitLayers: () => HitLayer[];
}

const NO_NOTES: readonly SungNote[] = [];

/** The analysis's notes with the edits, the drag's `preview` and the shown curves applied. */
export function useNoteLayers(
  analysis: PitchAnalysis | null,
  view: Pick<PianoRollView, 'render' | 'renderedSettings'>,
  edit: Pick<PianoRollEdit, 'editing' | 'noteTiming' | 'noteLengths'>,
  preview: readonly DragPreview[],
  display: Pick<RollDisplay, 'showOriginal' | 'correctedChoice'>,
): NoteLayers {
  const { render, renderedSettings } = view;
  const { editing: { overrides }, noteTiming, noteLengths } = edit;
  const { showOriginal, correctedChoice } = display;
  const notes = analysis?.notes ?? NO_NOTES;
  const renderPitch = useMemo(() => currentRenderPitch(render, analysis?.assetId ?? null), [render, analysis]);
  const correctedFrames = renderPitch?.frames ?? [];
  const showCorrected = correctedChoice && renderPitch !== null;
  const measured = useMemo(
    () => measuredCorrectedNotes(notes, renderPitch?.audio ?? null, renderedSettings?.noteLengths),
    [notes, renderPitch, renderedSettings],
  );
  const bounds = useMemo(() => pitchBounds(analysis, overrides, correctedFrames), [analysis, overrides, correctedFrames]);
  const visuals = useMemo(
    () => noteVisuals(notes, measured, overrides, noteTiming, noteLengths, preview, showOriginal, showCorrected),
    [notes, measured, overrides, noteTiming, noteLengths, preview, showOriginal, showCorrected],
  );
  const visualOf = useMemo(() => new Map(visuals.map((visual) => [visual.original.id, visual])), [visuals]);
  const effective = useMemo(() => visuals.map((visual) => visual.effective), [visuals]);
  const guides = useMemo(
    () =>
      editGuides({
        notes,
        analysisFrames: analysis?.frames ?? [],
        correctedFrames,
        measured,
        overrides,
        noteTiming,
        renderedSettings: renderedSettings ?? null,
        preview,
        noteLengths,
      }),
    [notes, analysis, correctedFrames, measured, overrides, noteTiming, renderedSettings, preview, noteLengths],
  );
  return {
    notes,
    renderPitch,
    correctedFrames,
    showCorrected,
    measured,
    bounds,
    visuals,
    visualOf,
    effective,
    guides,
    shownMidi: (note) => {
      const override = overrides.find((entry) => entry.noteId === note.id);
      const after = measured.get(note.id);
      return override?.mode === 'target' ? override.midi : showCorrected && after !== undefined ? after.measuredMidi : note.measuredMidi;
    },
    hitLayers: () => {
      const layers: HitLayer[] = [];
      if (showOriginal) layers.push({ notes, frames: analysis?.frames ?? [], bars: true });
      if (showCorrected) {
        layers.push({ notes: effective.filter((note) => measured.has(note.id)), frames: correctedFrames, bars: true });
        for (const frames of guides.guides) layers.push({ notes: effective, frames, bars: false });
      }
      return layers;
    },
  };
}
