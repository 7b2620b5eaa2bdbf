// The lead's pitch editor: sung notes on semitone lanes against time, with the sung and corrected
// pitch curves. It owns only view and gesture state; every edit leaves through a callback and the
// owner decides what to apply and when to render. Its parts: the viewport (zoom, scroll, follow),
// the plot's pointer on the drag machine, the rulers and the toolbar.
import { memo, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { noteName } from '../../domain/format';
import { noteNumbers as numbersOf } from '../../domain/noteEdits';
import { PanelHead } from '../../ui';
import type { MarkerPreview } from '../../song/markerDrag';
import { NoteInspector } from '../NoteInspector';
import { NoteMenuOpen } from '../noteMenuOpen';
import { NoteVolumeControls } from '../NoteVolumeControls';
import { useRollDisplay, useViewReport } from './display';
import { correctedTitle, noteLabels, timelineLabel } from './labels';
import { harmonyMarks, scaleLegend } from './lanes';
import { hasDecisions, noteActions, useRollKeys } from './noteActions';
import { useNoteLayers } from './noteLayers';
import { NotePopup, type NoteHarmonyChoices } from './NotePopup';
import { plotHandlers, useRollDrag } from './plot';
import { useRollPlayhead } from './playhead';
import { RollPlot } from './RollPlot';
import { LaneLabels, TimeRuler } from './RollRuler';
import { PitchHeight, RollCurves, RollOptions, RollToolbar } from './RollToolbar';
import type { PianoRollHarmony, PianoRollProps } from './rollTypes';
import { useRollSelection } from './selection';
import { barBands, gridOrigin, rulerTicks } from './view';
import { VocalWaveform } from './VocalWaveform';
import { useRollViewport } from './viewport';

export type {
  OverviewWindow,
  PianoRollEdit,
  PianoRollHarmony,
  PianoRollProps,
  PianoRollTransport,
  PianoRollView,
  PianoSavedView,
} from './rollTypes';

const NO_HARMONY: PianoRollHarmony = {};

/**
 * The roll re-renders only when one of its four groups changes: a host that keeps each group's
 * object while its parts stay the same spares the lanes a redraw on every transport or meter tick.
 */
export const PianoRoll = memo(function PianoRoll({ view: rollView, edit, harmony = NO_HARMONY, transport }: PianoRollProps) {
  const view = rollView.analysis;
  const { editing } = edit;
  const { playing, positionSeconds, onSeek } = transport;
  const analysis = view.kind === 'ready' ? view.analysis : null;
  const duration = view.kind === 'ready' ? view.audio.durationSeconds : (rollView.audioDuration ?? null);
  const saved = rollView.savedView ?? null;

  const plot = useRef<HTMLDivElement>(null);
  const timeline = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [markerHost, setMarkerHost] = useState<HTMLElement | null>(null);
  const [markerPreview, setMarkerPreview] = useState<MarkerPreview | null>(null);

  const display = useRollDisplay(saved, rollView.barOffsetBeats);
  const drag = useRollDrag();
  const layers = useNoteLayers(analysis, rollView, edit, drag.preview, display);
  const { notes, renderPitch, showCorrected, visuals, visualOf, guides } = layers;
  const selection = useRollSelection(notes, rollView.render.kind, edit.onSelectionChange);
  const { selectedIds, focusedId } = selection;
  const viewport = useRollViewport({
    saved,
    duration,
    analysis,
    layers,
    positionSeconds,
    plot,
    timeline,
    onInterrupt: drag.drop,
  });
  const { timeView, pitch, setFollow } = viewport;
  useViewReport(display, viewport, playing, rollView.onViewChange);
  useRollPlayhead(canvas, transport, viewport, duration);

  // ---- Rulers and marks ----------------------------------------------------------------------
  const { ruler, grid, barOffset } = display;
  const bpm = rollView.beatGrid?.bpm ?? 120;
  const origin = gridOrigin(rollView.beatGrid?.phaseSeconds ?? 0, bpm, barOffset);
  const plotWidth = viewport.plotWidth;
  const ticks = useMemo(
    () => rulerTicks(timeView.start, timeView.span, ruler, bpm, origin, grid, plotWidth),
    [timeView.start, timeView.span, ruler, bpm, origin, grid, plotWidth],
  );
  const bands = useMemo(
    () => (ruler !== 'beats' || duration === null ? [] : barBands({ start: timeView.start, span: timeView.span }, duration, bpm, origin, grid)),
    [ruler, duration, bpm, timeView.start, timeView.span, grid, origin],
  );
  const chordOffered = harmony.onHarmonyChordNotes !== undefined && harmony.harmonyChordAvailable !== undefined;
  const holdOffered = harmony.onHarmonyHoldNotes !== undefined && harmony.harmonyHoldAvailable === true;
  const marks = useMemo(
    () => harmonyMarks(chordOffered ? harmony.harmonyChordNotes : undefined, holdOffered ? harmony.harmonyHoldNotes : undefined),
    [chordOffered, holdOffered, harmony.harmonyChordNotes, harmony.harmonyHoldNotes],
  );
  const numbers = useMemo(() => rollView.noteNumbers ?? numbersOf(notes), [rollView.noteNumbers, notes]);

  // ---- Commands ------------------------------------------------------------------------------
  const position = () => (playing && transport.currentPosition !== undefined ? transport.currentPosition() : positionSeconds);
  const actions = noteActions({ notes, numbers, edit, selection, position });
  const { focusedNote } = actions;
  useRollKeys({ split: actions.split, merge: actions.merge, toggleFollow: () => setFollow(!viewport.follow) });
  const seek = (seconds: number) => onSeek?.(Math.min(Math.max(0, seconds), duration ?? 0));
  const clearHighlight = () => {
    drag.drop();
    selection.setSelectedIds([]);
    selection.setFocusedId(null);
    transport.onLoopRange?.(null);
    selection.setStatus('');
  };
  const handlers = plotHandlers({
    drag,
    selection,
    layers,
    edit,
    plot,
    viewport,
    duration,
    previewOnDrag: edit.previewOnDrag ?? true,
    seekable: onSeek !== undefined,
    seek,
    onLoopRange: transport.onLoopRange,
    clearHighlight,
  });
  const seekFromStrip = (seconds: number) => {
    seek(seconds);
    viewport.reveal(seconds);
  };

  // ---- Drawing -------------------------------------------------------------------------------
  const shownLoop = drag.pendingLoop ?? transport.loopRange;
  const key = rollView.musicalKey ?? null;
  const timeLabel = timelineLabel({
    analysis,
    timeView,
    showOriginal: display.showOriginal,
    showCorrected,
    renderPitch,
    musicalKey: key,
    decided: notes.filter((note) => hasDecisions(note.id, edit)).length,
  });
  const labels = noteLabels(visuals, timeView, pitch, new Map((edit.noteGain ?? []).map((gain) => [gain.noteId, gain.gainDb])));

  const menuNote = focusedId === null ? undefined : visualOf.get(focusedId);
  const menuIds = selectedIds.length > 0 ? selectedIds : focusedId === null ? [] : [focusedId];
  const menuOpen = selection.menu !== null && menuIds.length > 0;
  const harmonyChoices = (): NoteHarmonyChoices => {
    const allIn = (list: readonly string[] | undefined) => menuIds.every((id) => list?.includes(id) ?? false);
    const { onHarmonyChordNotes: onChord, onHarmonyHoldNotes: onHold } = harmony;
    return {
      chord: chordOffered && onChord !== undefined
        ? { checked: allIn(harmony.harmonyChordNotes), available: harmony.harmonyChordAvailable === true, onChange: (on) => onChord(menuIds, on) }
        : undefined,
      hold: holdOffered && onHold !== undefined
        ? { checked: allIn(harmony.harmonyHoldNotes), onChange: (on) => onHold(menuIds, on) }
        : undefined,
    };
  };
  const menuTitle =
    menuIds.length > 1
      ? `${menuIds.length} notes`
      : `${noteName(menuNote?.target?.measuredMidi ?? menuNote?.original.measuredMidi ?? 60)} · Note controls`;

  const volumeControls =
    edit.onSelectionEdit === undefined ? undefined : (
      <NoteVolumeControls
        ids={menuIds}
        gains={edit.noteGain}
        levels={rollView.noteLevels ?? []}
        levelsError={rollView.noteLevelsError ?? null}
        enabled={editing.enabled}
        onEdit={edit.onSelectionEdit}
      />
    );
  // A compact host that brings no notes content of its own gets the inspector of the note the roll
  // has selected in its panel.
  const notePanelContent = edit.notesContent ?? (rollView.compact
    ? (
        <NoteInspector
          notes={analysis?.notes ?? null}
          numbers={numbers}
          selectedId={focusedId}
          selectedIds={selectedIds}
          editing={editing}
          onSelect={selection.selectOnly}
          onOverride={edit.onOverride}
          onClearOverride={edit.onClearOverride}
          volumeControls={menuIds.length === 0 ? undefined : volumeControls}
        />
      )
    : null);

  return (
    <section className="piano-roll panel" aria-labelledby="piano-roll-title" data-compact={String(rollView.compact ?? false)}>
      <PanelHead title="Piano roll" id="piano-roll-title">
        <RollToolbar
          view={view}
          edit={edit}
          viewport={viewport}
          optionsOpen={optionsOpen}
          onOptions={() => setOptionsOpen((open) => !open)}
          markerHost={setMarkerHost}
        />
      </PanelHead>
      <div className="sr-only piano-roll-status" role="status">
        {selection.status}
      </div>
      {rollView.notePanel === null || rollView.notePanel === undefined || notePanelContent === null
        ? null
        : createPortal(<NoteMenuOpen.Provider value={menuOpen}>{notePanelContent}</NoteMenuOpen.Provider>, rollView.notePanel)}
      {optionsOpen ? (
        <RollOptions view={view} edit={edit} viewport={viewport} positionSeconds={positionSeconds} musicalKey={key} legend={scaleLegend(key)} />
      ) : null}
      <RollCurves
        display={display}
        correctedAvailable={renderPitch !== null}
        correctedTitle={correctedTitle(guides.guides, renderPitch)}
        bpm={bpm}
        detectedTempo={rollView.beatGrid !== null && rollView.beatGrid !== undefined}
        timeSpan={timeView.span}
        plotWidth={plotWidth}
      />
      {duration === null ? null : rollView.trackOverview !== undefined ? (
        rollView.trackOverview({
          duration,
          start: timeView.start,
          span: timeView.span,
          position: positionSeconds,
          playing,
          currentPosition: transport.currentPosition,
          loop: shownLoop,
          enabled: onSeek !== undefined,
          seek: seekFromStrip,
          pan: viewport.pan,
        })
      ) : (
        <VocalWaveform
          peaks={rollView.vocalWaveform ?? []}
          duration={duration}
          viewStart={timeView.start}
          span={timeView.span}
          position={positionSeconds}
          playing={playing}
          currentPosition={transport.currentPosition}
          loopRange={shownLoop}
          enabled={onSeek !== undefined}
          onSeek={seekFromStrip}
          onPan={viewport.pan}
        />
      )}
      <PitchHeight viewport={viewport} enabled={analysis !== null} />
      {rollView.songLanes === undefined ? null : <div className="roll-song-lanes">{rollView.songLanes(timeView, markerHost)}</div>}
      <div className="roll-timeline" ref={timeline} role="group" aria-label={timeLabel}>
        <div className="roll-corner" />
        <TimeRuler
          ticks={ticks}
          timeView={timeView}
          duration={duration}
          pointer={handlers}
          markers={edit.markers}
          onMarkers={edit.onMarkers}
          markerPreview={markerPreview}
          onMarkerPreview={setMarkerPreview}
          seek={seek}
        />
        <LaneLabels pitch={pitch} musicalKey={key} />
        <RollPlot
          plot={plot}
          canvas={canvas}
          handlers={handlers}
          view={view}
          lane={
            analysis === null
              ? null
              : {
                  analysis,
                  duration: duration ?? 0,
                  pitch,
                  viewStart: timeView.start,
                  span: timeView.span,
                  correctedFrames: guides.measured,
                  editedFrames: guides.guides,
                  showOriginal: display.showOriginal,
                  showCorrected,
                  musicalKey: key,
                  noteAttacks: edit.noteAttacks,
                  loopRange: shownLoop,
                  selectedIds,
                  ticks,
                  barBands: bands,
                  visuals,
                  editable: editing.enabled,
                  harmonyMarks: marks,
                  plotWidth,
                }
          }
          labels={labels}
          timeView={timeView}
          markers={edit.markers}
          markerPreview={markerPreview}
        />
      </div>
      {analysis === null ? null : (edit.lane?.(timeView) ?? null)}
      {menuOpen && selection.menu !== null ? (
        <NotePopup
          point={selection.menu}
          ids={menuIds}
          title={menuTitle}
          editingEnabled={editing.enabled}
          override={editing.overrides.find((entry) => entry.noteId === focusedId)}
          noteCorrection={edit.noteCorrection?.find((entry) => entry.noteId === focusedId)?.amount}
          correctionAmount={edit.correctionAmount ?? 0.5}
          attack={edit.noteAttacks?.find((entry) => entry.noteId === focusedId)}
          vibrato={edit.noteVibrato?.find((entry) => entry.noteId === focusedId)}
          volume={volumeControls}
          hasLengthEdit={edit.noteLengths?.some((entry) => entry.noteId === focusedId) ?? false}
          splitRefusal={actions.refusal}
          splitPossible={actions.splitPossible}
          mergePossible={actions.mergePossible}
          harmony={harmonyChoices()}
          onEdit={edit.onSelectionEdit}
          onSplit={actions.split}
          onMerge={actions.merge}
          onOriginalLength={
            edit.onDragCommit === undefined || focusedNote === null
              ? undefined
              : () =>
                  edit.onDragCommit?.({
                    kind: 'length',
                    noteId: focusedNote.id,
                    offsetSeconds: edit.noteTiming?.find((entry) => entry.noteId === focusedNote.id)?.offsetSeconds ?? 0,
                    durationSeconds: focusedNote.endSeconds - focusedNote.startSeconds,
                  })
          }
          onClearHighlight={() => {
            clearHighlight();
            selection.setMenu(null);
          }}
          onClose={(byEscape) => {
            selection.setMenu(null);
            if (byEscape) plot.current?.focus({ preventScroll: true });
          }}
        />
      ) : null}
    </section>
  );
});
