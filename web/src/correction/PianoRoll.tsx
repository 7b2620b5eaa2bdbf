// The lead's piano roll: until the note editor is drawn here, the roll's commands (analyse, undo,
// redo), the note volume lane over the whole recording, and the notes panel in the sidebar.
import type { ReactNode } from 'react';
import { createPortal } from 'react-dom';
import type { AnalysisView } from '../domain/session';
import { Button } from '../ui';
import type { RollEdits } from './workflows';

export function PianoRoll({
  analysis, analyseEnabled, canUndo, canRedo, notePanel, notesContent, lane, onAnalyse, onUndo, onRedo,
}: {
  analysis: AnalysisView;
  analyseEnabled: boolean;
  canUndo: boolean;
  canRedo: boolean;
  notePanel: HTMLElement | null;
  notesContent: ReactNode;
  lane: ReactNode;
  /** The frame's note edits, for the roll's own gestures; the list here makes none of them. */
  edits: RollEdits;
  onAnalyse: () => void;
  onUndo: () => void;
  onRedo: () => void;
}) {
  const notes = analysis.kind === 'ready' ? analysis.analysis.notes : [];
  return (
    <div className="piano-roll">
      <div className="btn-row piano-roll-tools">
        <Button icon="tuning" disabled={!analyseEnabled} onClick={onAnalyse}>
          Analyse
        </Button>
        <Button icon="undo" aria-label="Undo" disabled={!canUndo} onClick={onUndo} />
        <Button icon="redo" aria-label="Redo" disabled={!canRedo} onClick={onRedo} />
      </div>
      <p className="faint">
        {analysis.kind === 'ready'
          ? `${notes.length} notes detected`
          : analysis.kind === 'busy'
            ? 'Analysing…'
            : 'Analyse the vocal to see its notes.'}
      </p>
      {analysis.kind === 'ready' ? lane : null}
      {notePanel === null ? null : createPortal(notesContent, notePanel)}
    </div>
  );
}
