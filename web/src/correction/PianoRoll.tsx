// The lead's piano roll: until the note editor is drawn here, the detected notes as a list with
// the roll's commands (analyse, undo, redo).
import { createPortal } from 'react-dom';
import { formatTime } from '../domain/frame';
import type { AnalysisView } from '../domain/session';
import { Button } from '../ui';

export function PianoRoll({
  analysis, analyseEnabled, canUndo, canRedo, notePanel, onAnalyse, onUndo, onRedo,
}: {
  analysis: AnalysisView;
  analyseEnabled: boolean;
  canUndo: boolean;
  canRedo: boolean;
  notePanel: HTMLElement | null;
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
      {notePanel === null
        ? null
        : createPortal(
            <ol className="notes-list">
              {notes.map((note, index) => (
                <li key={note.id} className="mono">
                  {index + 1}. {formatTime(note.startSeconds)}
                </li>
              ))}
            </ol>,
            notePanel,
          )}
    </div>
  );
}
