// The selected note (times, sung pitch, decision, suggestion, confidence) and a paged list of all
// notes with their decisions.
import { useState, type ReactNode } from 'react';
import type { NoteOverride, SungNote } from '../domain/audio';
import { centsOff, formatCents, formatClock, noteName } from '../domain/format';
import { noteLabel, targetChoices } from '../domain/noteEdits';
import { Disclosure } from '../ui';
import { InspectorSection } from '../ui/InspectorSection';
import { NoteChooser } from './NoteChooser';
import { Pager, UNCERTAIN_CONFIDENCE } from './NotesTable';

const INSPECTOR_PAGE_SIZE = 20;

/** The targets a note's decision offers: its candidates, plus a current target outside them. */
export function decisionTargets(note: SungNote, current: NoteOverride | undefined): number[] {
  const targets = targetChoices(note.measuredMidi);
  if (current?.mode === 'target' && !targets.includes(current.midi)) {
    targets.push(current.midi);
    targets.sort((a, b) => a - b);
  }
  return targets;
}

function pillOf(decision: NoteOverride | undefined) {
  if (decision === undefined) return { kind: 'auto', text: 'Auto' };
  if (decision.mode === 'unchanged') return { kind: 'unchanged', text: 'Leave' };
  return { kind: 'override', text: `→ ${noteName(decision.midi)}` };
}

export function NoteInspector({
  notes, numbers, selectedId, selectedIds, editing, onSelect, onOverride, onClearOverride, volumeControls,
}: {
  notes: readonly SungNote[] | null;
  numbers: ReadonlyMap<string, number>;
  selectedId: string | null;
  selectedIds: readonly string[];
  editing: { enabled: boolean; overrides: readonly NoteOverride[] };
  onSelect: (noteId: string) => void;
  onOverride?: (override: NoteOverride) => void;
  onClearOverride?: (noteId: string) => void;
  volumeControls?: ReactNode;
}) {
  const list = notes ?? [];
  const selectedIndex = list.findIndex((note) => note.id === selectedId);
  const selected = selectedIndex < 0 ? null : list[selectedIndex]!;
  const holding = Math.max(0, Math.floor(selectedIndex / INSPECTOR_PAGE_SIZE));
  const [state, setState] = useState({ notes, selectedId, page: holding });
  // The page follows the selection whenever the notes or the selected note change.
  const current = state.notes === notes && state.selectedId === selectedId ? state : { notes, selectedId, page: holding };
  if (current !== state) setState(current);
  const last = Math.max(0, Math.ceil(list.length / INSPECTOR_PAGE_SIZE) - 1);
  const page = Math.min(current.page, last);
  const decisionOf = (id: string) => editing.overrides.find((entry) => entry.noteId === id);
  const label = (note: SungNote) => noteLabel(note.id, numbers);
  const multiple = selectedIds.length > 1;
  const decision = selected === null ? undefined : decisionOf(selected.id);
  const decisionValue = decision === undefined ? 'auto' : decision.mode === 'unchanged' ? 'unchanged' : String(decision.midi);
  return (
    <div className="note-inspector">
      <InspectorSection title="Selected note" description={multiple ? `${selectedIds.length} notes selected` : undefined}>
        <NoteChooser
          id="inspector-note-select"
          notes={list}
          numbers={numbers}
          value={selected?.id ?? ''}
          disabled={list.length === 0}
          onSelect={onSelect}
        />
        {selected === null ? (
          <p className="inspector-note">
            {notes === null ? 'Analyse a vocal to inspect its notes.' : 'Select a note in the piano roll or list.'}
          </p>
        ) : (
          <>
            <dl className="note-facts">
              <dt>Start</dt>
              <dd className="mono">{formatClock(selected.startSeconds)}</dd>
              <dt>End</dt>
              <dd className="mono">{formatClock(selected.endSeconds)}</dd>
              <dt>Sung</dt>
              <dd>
                {noteName(selected.measuredMidi)} <span className="faint">{formatCents(centsOff(selected.measuredMidi))}</span>
              </dd>
            </dl>
            {volumeControls}
            <Disclosure summary="Pitch decision" className="inspector-details">
              <label className="field-label" htmlFor="inspector-decision">
                Decision for note {label(selected)}
              </label>
              <select
                id="inspector-decision"
                className="select"
                value={decisionValue}
                disabled={!editing.enabled || (onOverride === undefined && onClearOverride === undefined)}
                onChange={(event) => {
                  const value = event.currentTarget.value;
                  if (value === 'auto') onClearOverride?.(selected.id);
                  else if (value === 'unchanged') onOverride?.({ noteId: selected.id, mode: 'unchanged' });
                  else onOverride?.({ noteId: selected.id, mode: 'target', midi: Number(value) });
                }}
              >
                <option value="auto" disabled={onClearOverride === undefined}>
                  Auto
                </option>
                <option value="unchanged" disabled={onOverride === undefined}>
                  Leave as sung
                </option>
                {decisionTargets(selected, decision).map((midi) => (
                  <option key={midi} value={String(midi)} disabled={onOverride === undefined}>
                    Target {noteName(midi)}
                    {midi === selected.suggestedMidi ? ' · suggested' : ''}
                  </option>
                ))}
              </select>
            </Disclosure>
            <p className="inspector-note">
              Suggested {selected.suggestedMidi === null ? 'unknown' : noteName(selected.suggestedMidi)} ·{' '}
              {Math.round(selected.confidence * 100)}% confidence
              {selected.confidence < UNCERTAIN_CONFIDENCE ? ' · uncertain' : ''}
            </p>
            {multiple ? (
              <p className="inspector-note">Pitch decisions apply to this note. Right-click the selection for group controls.</p>
            ) : null}
          </>
        )}
      </InspectorSection>
      <InspectorSection title="Notes" description={list.length > 0 ? `${list.length} sung notes` : undefined}>
        {list.length === 0 ? (
          <p className="inspector-note">{notes === null ? 'Notes appear here after analysis.' : 'No sung notes were detected.'}</p>
        ) : (
          <>
            <ul className="inspector-note-list">
              {list.slice(page * INSPECTOR_PAGE_SIZE, (page + 1) * INSPECTOR_PAGE_SIZE).map((note) => {
                const pill = pillOf(decisionOf(note.id));
                return (
                  <li key={note.id}>
                    <button
                      type="button"
                      className="inspector-note-item"
                      aria-pressed={note.id === selectedId || selectedIds.includes(note.id)}
                      onClick={() => onSelect(note.id)}
                    >
                      <span>{label(note)}</span>
                      <span>{noteName(note.measuredMidi)}</span>
                      <span className="mono">{formatClock(note.startSeconds)}</span>
                      <span className="pill" data-kind={pill.kind}>
                        {pill.text}
                      </span>
                    </button>
                  </li>
                );
              })}
            </ul>
            <Pager
              page={page}
              size={INSPECTOR_PAGE_SIZE}
              total={list.length}
              onPage={(next) => setState({ ...current, page: next })}
            />
          </>
        )}
      </InspectorSection>
    </div>
  );
}
