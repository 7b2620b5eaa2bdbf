// The keyboard alternative to the piano roll: one row per effective note with its times, pitch,
// suggestion, confidence and decision, and the buttons that set, leave or clear the decision.
import { useState } from 'react';
import type { NoteOverride, SungNote } from '../domain/audio';
import { centsOff, formatCents, formatClock, noteName } from '../domain/format';
import { noteLabel } from '../domain/noteEdits';
import { Button } from '../ui';
import { OverrideEditor } from './OverrideEditor';

const TABLE_PAGE_SIZE = 50;
/** Notes less sure than this are marked uncertain. */
export const UNCERTAIN_CONFIDENCE = 0.6;

/** The page that holds index `index`, and the range text of a page: "51–100 of 120". */
function pageRange(page: number, size: number, total: number): string {
  return `${page * size + 1}–${Math.min(total, (page + 1) * size)} of ${total}`;
}

function lastPage(total: number, size: number): number {
  return Math.max(0, Math.ceil(total / size) - 1);
}

function DecisionPill({ override }: { override?: NoteOverride | null }) {
  if (override === undefined || override === null) {
    return (
      <span className="pill" data-kind="auto">
        Auto
      </span>
    );
  }
  if (override.mode === 'unchanged') {
    return (
      <span className="pill" data-kind="unchanged">
        Leave as sung
      </span>
    );
  }
  return (
    <span className="pill" data-kind="override">
      → {noteName(override.midi)}
    </span>
  );
}

export function Pager({ page, size, total, onPage }: { page: number; size: number; total: number; onPage: (page: number) => void }) {
  if (total <= size) return null;
  return (
    <nav className="note-pager btn-row" aria-label="Note pages">
      <Button variant="ghost" icon="arrow-left" aria-label="Previous notes" disabled={page === 0} onClick={() => onPage(page - 1)} />
      <span className="mono">{pageRange(page, size, total)}</span>
      <Button
        variant="ghost"
        icon="arrow-right"
        aria-label="Next notes"
        disabled={page >= lastPage(total, size)}
        onClick={() => onPage(page + 1)}
      />
    </nav>
  );
}

export function NotesTable({
  notes, numbers, resetKey, editing, onOverride, onClearOverride, onSelect,
}: {
  notes: readonly SungNote[] | null;
  numbers: ReadonlyMap<string, number>;
  resetKey: string | null;
  editing: { enabled: boolean; overrides: readonly NoteOverride[] };
  onOverride: (override: NoteOverride) => void;
  onClearOverride: (noteId: string) => void;
  onSelect?: (noteId: string) => void;
}) {
  const [state, setState] = useState({ resetKey, page: 0, editingId: null as string | null });
  // A new analysis starts at the first page with no editor open.
  const current = state.resetKey === resetKey ? state : { resetKey, page: 0, editingId: null };
  if (current !== state) setState(current);
  const list = notes ?? [];
  const page = Math.min(current.page, lastPage(list.length, TABLE_PAGE_SIZE));
  const rows = list.slice(page * TABLE_PAGE_SIZE, (page + 1) * TABLE_PAGE_SIZE);
  const decisions = new Map<string, NoteOverride>();
  for (const entry of editing.overrides) if (!decisions.has(entry.noteId)) decisions.set(entry.noteId, entry);
  const close = () => setState({ ...current, page, editingId: null });
  if (list.length === 0) {
    return (
      <p className="inspector-note notes-empty">
        {notes === null
          ? 'Notes appear here after analysis. This list is the keyboard alternative to the timeline.'
          : 'No sung notes were detected.'}
      </p>
    );
  }
  return (
    <div className="notes-table">
      <div className="notes-table-scroll">
        <table className="notes" role="table">
          <caption className="sr-only">
            Sung notes. Each row can be given a target note, left as sung, or returned to automatic from the keyboard. Split parts
            are numbered a and b; merged notes join their numbers with a plus sign.
          </caption>
          <thead role="rowgroup">
            <tr role="row">
              <th scope="col" role="columnheader">#</th>
              <th scope="col" role="columnheader">Start</th>
              <th scope="col" role="columnheader">End</th>
              <th scope="col" role="columnheader">Sung</th>
              <th scope="col" role="columnheader">Suggested</th>
              <th scope="col" role="columnheader">Confidence</th>
              <th scope="col" role="columnheader">Decision</th>
              <th scope="col" role="columnheader">
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody role="rowgroup">
            {rows.map((note) => {
              const decision = decisions.get(note.id);
              const merged = note.id.includes('+');
              const split = !merged && !numbers.has(note.id);
              const uncertain = note.confidence < UNCERTAIN_CONFIDENCE;
              return (
                <tr
                  key={note.id}
                  role="row"
                  data-note-id={note.id}
                  data-merged={merged ? 'true' : undefined}
                  data-split={split ? 'true' : undefined}
                  data-uncertain={uncertain ? 'true' : undefined}
                  data-edited={decision ? 'true' : undefined}
                >
                  <td role="cell"
                    className="note-label"
                    title={merged ? 'Merged from neighbouring notes' : split ? 'Part of a split note' : undefined}
                  >
                    {noteLabel(note.id, numbers)}
                  </td>
                  <td role="cell" className="mono">{formatClock(note.startSeconds)}</td>
                  <td role="cell" className="mono">{formatClock(note.endSeconds)}</td>
                  <td role="cell" className="note-sung">
                    {noteName(note.measuredMidi)} <span className="faint">{formatCents(centsOff(note.measuredMidi))}</span>
                  </td>
                  <td role="cell">{note.suggestedMidi === null ? 'unknown' : noteName(note.suggestedMidi)}</td>
                  <td role="cell" className="mono">
                    {Math.round(note.confidence * 100)}%{uncertain ? <span className="sr-only"> uncertain</span> : null}
                  </td>
                  <td role="cell">
                    <DecisionPill override={decision} />
                  </td>
                  <td role="cell" className="note-actions">
                    {current.editingId === note.id ? (
                      <OverrideEditor
                        note={note}
                        onSet={(midi) => {
                          onOverride({ mode: 'target', noteId: note.id, midi });
                          close();
                        }}
                        onCancel={close}
                      />
                    ) : (
                      <div className="btn-row">
                        {onSelect ? (
                          <Button variant="ghost" disabled={!editing.enabled} onClick={() => onSelect(note.id)}>
                            Volume…
                          </Button>
                        ) : null}
                        <Button
                          variant="ghost"
                          disabled={!editing.enabled}
                          onClick={() => setState({ ...current, page, editingId: note.id })}
                        >
                          Override…
                        </Button>
                        <Button
                          variant="ghost"
                          disabled={!editing.enabled || decision?.mode === 'unchanged'}
                          onClick={() => onOverride({ mode: 'unchanged', noteId: note.id })}
                        >
                          Leave
                        </Button>
                        {decision ? (
                          <Button variant="ghost" disabled={!editing.enabled} onClick={() => onClearOverride(note.id)}>
                            Auto
                          </Button>
                        ) : null}
                      </div>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <Pager
        page={page}
        size={TABLE_PAGE_SIZE}
        total={list.length}
        onPage={(next) => setState({ ...current, page: next, editingId: null })}
      />
    </div>
  );
}
