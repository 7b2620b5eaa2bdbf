// The roll's plot: the pitch lanes with their notes and curves, the note names of a close view, the
// song markers' lines and the playhead's canvas; before an analysis, what the roll waits for.
import type { RefObject } from 'react';
import type { SongMarker } from '../../domain/audio';
import type { AnalysisView } from '../../domain/session';
import { MarkerLines } from '../../song/MarkerLines';
import type { MarkerPreview } from '../../song/markerDrag';
import { ProgressBar } from '../../ui';
import type { NoteLabel } from './labels';
import { PitchLane, type PitchLaneProps } from './PitchLane';
import type { PlotHandlers } from './plot';
import type { TimeView } from './view';

interface RollPlotProps {
  plot: RefObject<HTMLDivElement | null>;
  canvas: RefObject<HTMLCanvasElement | null>;
  handlers: PlotHandlers;
  view: AnalysisView;
  /** The lanes to draw, once an analysis is shown. */
  lane: PitchLaneProps | null;
  labels: readonly NoteLabel[];
  timeView: TimeView;
  markers: readonly SongMarker[] | undefined;
  markerPreview: MarkerPreview | null;
}

export function RollPlot({ plot, canvas, handlers, view, lane, labels, timeView, markers, markerPreview }: RollPlotProps) {
  return (
    <div className="roll-plot" ref={plot} tabIndex={0} {...handlers} onLostPointerCapture={handlers.onPointerCancel}>
      {lane === null ? null : <PitchLane {...lane} />}
      {labels.map((note) => (
        <span key={note.id} className="roll-note-label" style={{ left: `${note.left * 100}%`, top: `${note.top * 100}%` }}>
          {note.text}
        </span>
      ))}
      {markers === undefined ? null : <MarkerLines markers={markers} start={timeView.start} span={timeView.span} preview={markerPreview} />}
      <canvas className="roll-playhead" ref={canvas} aria-hidden="true" />
      {view.kind === 'ready' ? null : <RollOverlay view={view} />}
    </div>
  );
}

function RollOverlay({ view }: { view: Exclude<AnalysisView, { kind: 'ready' }> }) {
  return (
    <div className="roll-overlay">
      {view.kind === 'empty' && view.reason === 'no-recording' ? (
        <>
          <strong>No recording loaded</strong>
          <p>Import a vocal to see its sung pitch here, lane by lane against the nearest notes.</p>
        </>
      ) : view.kind === 'empty' ? (
        <>
          <strong>Ready to analyse</strong>
          <p>
            Analysis finds sung notes, voiced and unvoiced regions, and possible keys. Reanalysis resets note edits, including
            volume; song markers stay in place.
          </p>
        </>
      ) : view.kind === 'busy' ? (
        <>
          <strong>Listening to the vocal…</strong>
          <p>Finding notes, confidence and key candidates.</p>
          <ProgressBar label="Analysing" value={view.progress} />
        </>
      ) : (
        <>
          <strong>{view.title}</strong>
          <p>{view.detail}</p>
        </>
      )}
    </div>
  );
}
