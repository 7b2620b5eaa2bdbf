// The roll's controls around its plot: the head's view, zoom, follow, undo and analysis buttons,
// the View options with the legend and the paging buttons, the curve and ruler switches, and the
// pitch lanes' zoom.
import type { AnalysisView } from '../../domain/session';
import type { MusicalKey } from '../../domain/audio';
import { formatClock, noteName } from '../../domain/format';
import { Button } from '../../ui';
import type { RollDisplay } from './display';
import type { LegendChip } from './lanes';
import type { PianoRollEdit } from './rollTypes';
import { gridSubdivision } from './view';
import type { Viewport } from './viewport';

interface RollToolbarProps {
  view: AnalysisView;
  edit: PianoRollEdit;
  viewport: Viewport;
  optionsOpen: boolean;
  onOptions: () => void;
  /** Takes the song lanes' marker tools. */
  markerHost: (element: HTMLElement | null) => void;
}

export function RollToolbar({ view, edit, viewport, optionsOpen, onOptions, markerHost }: RollToolbarProps) {
  const { editing } = edit;
  const { follow, setFollow, timeView, songSpan } = viewport;
  const idle = view.kind !== 'ready';
  const analysePossible =
    edit.onAnalyse !== undefined && ((view.kind === 'empty' && view.reason !== 'no-recording') || view.kind === 'error');
  return (
    <div className="btn-row piano-roll-tools">
      <Button variant="ghost" aria-pressed={optionsOpen} onClick={onOptions}>
        View
      </Button>
      <Button icon="zoom-out" aria-label="Zoom time out" disabled={idle || viewport.wholeSong} onClick={() => viewport.zoomTime(2)} />
      <Button icon="zoom-in" aria-label="Zoom time in" disabled={idle || timeView.span <= Math.min(2, songSpan) + 1e-9} onClick={() => viewport.zoomTime(0.5)} />
      <Button disabled={idle} onClick={() => viewport.setTimeChoice(null)}>
        Fit song
      </Button>
      <Button
        aria-pressed={follow}
        title={`Follow playhead: ${follow ? 'on' : 'off'} (F) · Keep the playhead centered while playing`}
        onClick={() => setFollow(!follow)}
      >
        Follow playhead
      </Button>
      <span className="roll-marker-tools" ref={markerHost} />
      <Button icon="undo" aria-label="Undo edit" disabled={!editing.enabled || !editing.canUndo || edit.onUndo === undefined} onClick={edit.onUndo} />
      <Button icon="redo" aria-label="Redo edit" disabled={!editing.enabled || !editing.canRedo || edit.onRedo === undefined} onClick={edit.onRedo} />
      {view.kind === 'busy' && edit.onCancel !== undefined ? (
        <Button onClick={edit.onCancel}>Cancel analysis</Button>
      ) : idle || optionsOpen ? (
        <Button variant={analysePossible ? 'primary' : 'default'} icon="tuning" disabled={!analysePossible} onClick={edit.onAnalyse}>
          {view.kind === 'error' ? 'Analyse again' : 'Analyse vocal'}
        </Button>
      ) : null}
    </div>
  );
}

interface RollOptionsProps {
  view: AnalysisView;
  edit: PianoRollEdit;
  viewport: Viewport;
  positionSeconds: number;
  musicalKey: MusicalKey | null;
  legend: readonly LegendChip[];
}

/** The View options: preview on drag, how to read and work the roll, and paging through the song. */
export function RollOptions({ view, edit, viewport, positionSeconds, musicalKey: key, legend }: RollOptionsProps) {
  const { timeView, pan } = viewport;
  const idle = view.kind !== 'ready';
  const previewOnDrag = edit.previewOnDrag ?? true;
  return (
    <div className="piano-roll-options">
      {edit.onPreviewOnDrag === undefined ? null : (
        <label className="check">
          <input type="checkbox" checked={previewOnDrag} onChange={(event) => edit.onPreviewOnDrag?.(event.currentTarget.checked)} />
          Preview on drag
        </label>
      )}
      <p className="faint roll-legend">
        Original pitch · dashed · Corrected pitch · solid · Before · dashed outline · After · coloured bar · Suggested note · Your
        target · Uncertain (dashed, marked ?)
      </p>
      <p className="faint">
        Right-click a note for controls · Double-click to centre its pitch · Click to move the playhead · Drag vertically for pitch,
        horizontally for timing, or either edge for length · Drag empty space to loop · S splits the selected note at the playhead ·
        M merges it with the next · F keeps the playhead in view · Two fingers to move · Pinch to zoom time · Pinch over the piano
        keys to zoom pitch
      </p>
      {key === null ? null : (
        <p className="faint">
          {`Notes and lanes follow ${key.tonic} ${key.scale}. Grey notes: outside this scale. Dashed outlines show before; coloured bars show measured after. Unmeasurable notes keep only their before outline.`}
        </p>
      )}
      {legend.length === 0 ? null : (
        <div className="roll-scale-legend">
          {legend.map((chip, index) => (
            <span key={index} className="chip" data-degree={chip.degree}>
              {`${chip.syllable} ${chip.name}${index === 7 ? ' ↑' : ''}`}
            </span>
          ))}
        </div>
      )}
      <div className="btn-row">
        <Button disabled={idle} onClick={() => pan(timeView.start - 0.75 * timeView.span)}>
          Earlier notes
        </Button>
        <span className="mono faint">{`${formatClock(timeView.start, { millis: false })}–${formatClock(timeView.start + timeView.span, { millis: false })}`}</span>
        <Button disabled={idle} onClick={() => pan(timeView.start + 0.75 * timeView.span)}>
          Later notes
        </Button>
        <Button disabled={idle} onClick={() => pan(positionSeconds - timeView.span / 2)}>
          At playhead
        </Button>
      </div>
      {view.kind === 'ready' && view.analysis.warnings.length > 0 ? <p className="faint">{view.analysis.warnings.join(' ')}</p> : null}
    </div>
  );
}

interface RollCurvesProps {
  display: RollDisplay;
  /** Whether a render has a corrected curve to show. */
  correctedAvailable: boolean;
  correctedTitle: string;
  bpm: number;
  /** The beat grid was detected, not the default tempo. */
  detectedTempo: boolean;
  timeSpan: number;
  plotWidth: number;
}

/** Which curves show, and the ruler in time or in bars and beats with its tempo and grid. */
export function RollCurves({ display, correctedAvailable, correctedTitle, bpm, detectedTempo, timeSpan, plotWidth }: RollCurvesProps) {
  const { ruler, grid } = display;
  return (
    <div className="btn-row piano-roll-editor-options">
      <label className="check">
        <input type="checkbox" checked={display.showOriginal} onChange={(event) => display.setShowOriginal(event.currentTarget.checked)} />
        Original
      </label>
      <label className="check" title={correctedTitle}>
        <input
          type="checkbox"
          checked={display.correctedChoice}
          disabled={!correctedAvailable}
          onChange={(event) => display.setCorrectedChoice(event.currentTarget.checked)}
        />
        Corrected
      </label>
      <div className="segmented" role="group" aria-label="Timeline ruler">
        <Button aria-pressed={ruler === 'time'} onClick={() => display.setRuler('time')}>
          Time
        </Button>
        <Button aria-pressed={ruler === 'beats'} onClick={() => display.setRuler('beats')}>
          Bars &amp; beats
        </Button>
      </div>
      {ruler === 'beats' ? (
        <>
          <span className="mono faint">{`♩ ${bpm} BPM${detectedTempo ? '' : ' (default)'}`}</span>
          <span className="mono faint">{`Grid 1/${gridSubdivision(timeSpan, bpm, plotWidth, grid.meter.denominator) * grid.meter.denominator}`}</span>
        </>
      ) : null}
    </div>
  );
}

/** The pitch lanes' zoom and shift. */
export function PitchHeight({ viewport, enabled }: { viewport: Viewport; enabled: boolean }) {
  const { pitch } = viewport;
  return (
    <div className="piano-roll-pitch btn-row" role="group" aria-label="Pitch height">
      <Button icon="zoom-out" aria-label="Zoom pitch out" title="Show more pitch lanes" disabled={!enabled} onClick={() => viewport.zoomPitch(2)} />
      <Button icon="zoom-in" aria-label="Zoom pitch in" title="Enlarge pitch lanes" disabled={!enabled} onClick={() => viewport.zoomPitch(0.5)} />
      <Button disabled={!enabled} onClick={() => viewport.setPitchChoice(null)}>
        Fit pitch
      </Button>
      <Button icon="arrow-down" aria-label="Lower pitch lanes" disabled={!enabled} onClick={() => viewport.shiftPitch(-3)} />
      <Button icon="arrow-up" aria-label="Higher pitch lanes" disabled={!enabled} onClick={() => viewport.shiftPitch(3)} />
      <span className="mono faint">{`${noteName(pitch.low)}–${noteName(pitch.high)}`}</span>
    </div>
  );
}
