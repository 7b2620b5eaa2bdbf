// A note's controls at the pointer: how firmly it follows its target, its opening, its timing and
// length, and the structural edits. Every change applies to the whole selection.
import type { ReactNode } from 'react';
import type { NoteAttack, NoteOverride, VibratoControl } from '../../domain/audio';
import { formatPercent } from '../../domain/format';
import type { NoteEditOperation } from '../../domain/noteEdits';
import { Button, Disclosure, FloatingLayer, Slider, Toggle } from '../../ui';
import { NoteVibratoControls } from '../NoteVibratoControls';

/** The selection's harmony choices; each part is absent when the frame does not offer it. */
export interface NoteHarmonyChoices {
  chord?: { checked: boolean; available: boolean; onChange: (on: boolean) => void };
  hold?: { checked: boolean; onChange: (on: boolean) => void };
}

interface NotePopupProps {
  point: { x: number; y: number };
  ids: readonly string[];
  /** "{name} · Note controls" for one note; several read "{n} notes". */
  title: string;
  editingEnabled: boolean;
  override: NoteOverride | undefined;
  noteCorrection: number | undefined;
  correctionAmount: number;
  attack: NoteAttack | undefined;
  vibrato: VibratoControl | undefined;
  hasLengthEdit: boolean;
  splitRefusal: string | null;
  splitPossible: boolean;
  mergePossible: boolean;
  /** The selection's volume controls, when the frame offers them. */
  volume?: ReactNode;
  harmony?: NoteHarmonyChoices;
  onEdit?: (operation: NoteEditOperation) => void;
  onSplit: () => void;
  onMerge: () => void;
  onOriginalLength?: () => void;
  onClearHighlight: () => void;
  onClose: (byEscape: boolean) => void;
}

export function NotePopup(props: NotePopupProps) {
  const { ids, editingEnabled, override, onEdit } = props;
  const edit = (operation: NoteEditOperation) => onEdit?.(operation);
  const editable = editingEnabled && onEdit !== undefined;
  const align =
    props.noteCorrection ??
    (override?.mode === 'unchanged' ? 0 : override?.mode === 'target' ? 1 : props.correctionAmount);
  const openingEnabled = editable && override?.mode !== 'unchanged';
  const attack = { amount: 0, shiftCents: 0, durationMs: 300, ...props.attack };
  const several = ids.length > 1;
  return (
    <FloatingLayer
      point={props.point}
      role="dialog"
      aria-label={props.title}
      className="note-popup"
      heightLimit={660}
      focus="first"
      dismissOnBlur
      onDismiss={(reason) => props.onClose(reason === 'escape')}
    >
      <div className="note-popup-head">
        <h3>{props.title}</h3>
        <Button variant="ghost" icon="cancel" aria-label="Close note controls" onClick={() => props.onClose(false)} />
      </div>
      {props.volume ?? null}
      <section className="note-popup-section" aria-label="Tuning">
        <h4>Tuning</h4>
        <Slider
          id="note-align"
          label="Align to target"
          value={Math.round(align * 100)}
          min={0}
          max={100}
          format={(value) => formatPercent(value / 100)}
          disabled={!editable}
          hint="How firmly these notes follow their targets. Vibrato and opening controls remain independent."
          onChange={(value) => edit({ kind: 'correction', ids, amount: value / 100 })}
        />
        <div className="btn-row">
          <Button disabled={!editable} onClick={() => edit({ kind: 'automaticPitch', ids })}>
            Use automatic pitch
          </Button>
          <Button disabled={!editable} onClick={() => edit({ kind: 'originalPitch', ids })}>
            Original pitch
          </Button>
        </div>
      </section>
      <section className="note-popup-section" aria-label="Opening">
        <h4>Opening</h4>
        <Slider
          id="note-opening-length"
          label="Opening length"
          value={attack.durationMs}
          min={40}
          max={1500}
          step={10}
          format={(value) => `${value} ms`}
          disabled={!openingEnabled}
          onChange={(value) => edit({ kind: 'opening', ids, patch: { durationMs: value } })}
        />
        <Slider
          id="note-opening-settle"
          label="Settle opening pitch"
          value={Math.round(attack.amount * 100)}
          min={0}
          max={100}
          format={(value) => formatPercent(value / 100)}
          disabled={!openingEnabled}
          onChange={(value) => edit({ kind: 'opening', ids, patch: { amount: value / 100 } })}
        />
        <Slider
          id="note-opening-shift"
          label="Opening pitch shift"
          value={attack.shiftCents}
          min={-200}
          max={200}
          step={5}
          format={(value) => `${value > 0 ? '+' : value < 0 ? '\u2212' : ''}${Math.abs(value)} cents`}
          disabled={!openingEnabled}
          onChange={(value) => edit({ kind: 'opening', ids, patch: { shiftCents: value } })}
        />
        <Button disabled={!editable} onClick={() => edit({ kind: 'resetOpening', ids })}>
          Reset opening
        </Button>
      </section>
      <section className="note-popup-section" aria-label="Vibrato">
        <h4>Vibrato</h4>
        <NoteVibratoControls
          id="note-popup-vibrato"
          individual
          value={props.vibrato ?? { reduction: 0, limitCents: null }}
          enabled={editable}
          onChange={(value) => edit({ kind: 'vibrato', ids, value })}
        />
        <Button disabled={!editable} onClick={() => edit({ kind: 'resetVibrato', ids })}>
          Use overall vibrato
        </Button>
      </section>
      {props.harmony?.chord === undefined && props.harmony?.hold === undefined ? null : (
        <HarmonySection choices={props.harmony} several={several} enabled={editingEnabled} />
      )}
      <section className="note-popup-section" aria-label="Timing & length">
        <h4>Timing &amp; length</h4>
        <div className="btn-row">
          <Button disabled={!editable} onClick={() => edit({ kind: 'automaticTiming', ids })}>
            Use automatic timing
          </Button>
          <Button disabled={!editable} onClick={() => edit({ kind: 'originalTimingLength', ids })}>
            Original timing &amp; length
          </Button>
        </div>
      </section>
      {ids.length === 1 ? (
        <Disclosure summary="More actions">
          <div className="btn-row">
            <Button
              disabled={!props.splitPossible}
              title={props.splitRefusal ?? undefined}
              onClick={props.onSplit}
            >
              Split at playhead
            </Button>
            <Button disabled={!props.mergePossible} onClick={props.onMerge}>
              Merge with next
            </Button>
            {props.onOriginalLength === undefined ? null : (
              <Button disabled={!editingEnabled || !props.hasLengthEdit} onClick={props.onOriginalLength}>
                Original length
              </Button>
            )}
          </div>
        </Disclosure>
      ) : null}
      <Button variant="ghost" onClick={props.onClearHighlight}>
        Clear highlight
      </Button>
      {several ? (
        <p className="faint">{`Changed controls apply to all ${ids.length} selected notes. Values shown are from the clicked note.`}</p>
      ) : null}
    </FloatingLayer>
  );
}

function HarmonySection({ choices, several, enabled }: { choices: NoteHarmonyChoices; several: boolean; enabled: boolean }) {
  const these = several ? 'these notes' : 'this note';
  const { chord, hold } = choices;
  return (
    <section className="note-popup-section" aria-label="Harmony">
      <h4>Harmony</h4>
      {hold === undefined ? null : (
        <Toggle
          id="note-harmony-hold"
          label="Keep the note before"
          checked={hold.checked}
          disabled={!enabled}
          description={`Generated harmony voices don't follow the lead on ${these}: they stay on the note they sang before.`}
          onChange={hold.onChange}
        />
      )}
      {chord === undefined ? null : (
        <Toggle
          id="note-harmony-chord"
          label="Harmony on the chord"
          checked={chord.checked}
          disabled={!enabled || !chord.available}
          description={
            chord.available
              ? `Every harmony voice sings a chord tone on ${these}, even where it would keep its interval: passing notes and the ii, iii, vi and vii chords. Imported voices move the note they sing there.`
              : "Needs the song's chords, detected from the instrumental."
          }
          onChange={chord.onChange}
        />
      )}
    </section>
  );
}
