import { describe, expect, it } from 'vitest';
import { sungNote } from '../../testing/records';
import { AT_LIMIT, RENDER_HINT, begin, cancel, end, move, type DragEnd, type DragFrame, type Gesture, type Member, type Press } from './drag';

// 1000 × 240 px over 10 s and 24 lanes: 100 px a second, 10 px a lane.
const NOTES = [sungNote('n1', 1, 2, 60), sungNote('n2', 3, 4, 62), sungNote('n3', 6, 7, 64)];
const FRAME: DragFrame = { plotWidth: 1000, plotHeight: 240, span: 10, lanes: 24, duration: 10, notes: NOTES, effective: NOTES };
const ORIGIN = { pointerId: 1, x: 500, y: 120 };

const member = (noteId: string, midi: number, offset = 0, duration = 1): Member => ({ noteId, midi, offset, duration });
const notePress = (bounds = { min: -1, max: 1 }, group = [member('n1', 60)]): Press => ({
  kind: 'note',
  noteId: group[0]!.noteId,
  base: { midi: group[0]!.midi, offset: group[0]!.offset },
  measuredMidi: 60,
  bounds,
  group,
});
const lengthPress = (nextLimit = 3): Press => ({
  kind: 'length',
  noteId: 'n1',
  midi: 60,
  drag: { originalStart: 1, originalEnd: 2, edge: 'end', start: 1, end: 2, previousLimit: 0, nextLimit },
});

/** Presses at the origin (song time `time`), moves by each (dx, dy), then releases at the last place. */
function drag(press: Press, moves: [number, number][], time = 5, previewOnDrag = true) {
  let gesture: Gesture = begin(press, { ...ORIGIN, time });
  const steps = moves.map(([dx, dy]) => {
    const step = move(gesture, FRAME, { pointerId: 1, x: ORIGIN.x + dx, y: ORIGIN.y + dy, time: time + dx / 100 });
    gesture = step.gesture;
    return step;
  });
  const [dx, dy] = moves.at(-1) ?? [0, 0];
  const released = end(gesture, FRAME, { pointerId: 1, x: ORIGIN.x + dx, y: ORIGIN.y + dy, time: time + dx / 100 }, { previewOnDrag, groupEdits: true });
  return { steps, last: steps.at(-1), released };
}

describe('roll drags', () => {
  const cases: [string, Press, [number, number][], string | null, DragEnd][] = [
    ['a note dragged two lanes up targets D4', notePress(), [[0, -20]], 'Target D4 · release to set pitch',
      { status: 'Target D4.', outcome: { kind: 'commit', result: { kind: 'pitch', override: { noteId: 'n1', mode: 'target', midi: 62 } } } }],
    ['a pitch drag stops two semitones from the sung pitch', notePress(), [[0, -100]], 'Target D4 · release to set pitch',
      { status: 'Target D4.', outcome: { kind: 'commit', result: { kind: 'pitch', override: { noteId: 'n1', mode: 'target', midi: 62 } } } }],
    ['the axis locks on the first movement', notePress(), [[0, -20], [300, -20]], 'Target D4 · release to set pitch',
      { status: 'Target D4.', outcome: { kind: 'commit', result: { kind: 'pitch', override: { noteId: 'n1', mode: 'target', midi: 62 } } } }],
    ['a note dragged 30 px right moves 300 ms', notePress(), [[30, 2]], 'Timing 300 ms · release to set timing',
      { status: 'Timing changed.', outcome: { kind: 'commit', result: { kind: 'timing', noteId: 'n1', offsetSeconds: 0.3 } } }],
    ['a timing drag against its neighbour changes nothing', notePress({ min: -1, max: 0 }), [[30, 0]], 'Timing 0 ms · release to set timing',
      { status: AT_LIMIT, outcome: { kind: 'none' } }],
    ['a press without a drag selects the note and seeks', notePress(), [[3, 3]], null,
      { status: '', outcome: { kind: 'select', ids: ['n1'], focusedId: 'n1', seek: 5.03, loop: null, stopFollow: false } }],
    ['a note end dragged 50 px lengthens it to 1.5 s', lengthPress(), [[2, 0], [50, 0]], 'Length 1.500 s · release to preview',
      { status: 'Note length changed.', outcome: { kind: 'commit', result: { kind: 'length', noteId: 'n1', offsetSeconds: 0, durationSeconds: 1.5 } } }],
    ['a note end against the next note changes nothing', lengthPress(2), [[50, 0]], 'Length 1.000 s · release to preview',
      { status: AT_LIMIT, outcome: { kind: 'none' } }],
    ['a length drag under 4 px is no drag', lengthPress(), [[3, 0]], null, { status: null, outcome: { kind: 'none' } }],
    ['two notes dragged up a lane move together', notePress(undefined, [member('n1', 60), member('n2', 62)]), [[0, -10]],
      '2 notes · pitch · release to edit together',
      { status: '2 notes edited together. Previewing the selected passage.',
        outcome: { kind: 'group', operation: { kind: 'pitch', overrides: [{ noteId: 'n1', mode: 'target', midi: 61 }, { noteId: 'n2', mode: 'target', midi: 63 }] } } }],
    ['two notes dragged past the highest one’s limit stay', notePress(undefined, [member('n1', 60), member('n2', 64)]), [[0, -10]],
      '2 notes · pitch · release to edit together', { status: AT_LIMIT, outcome: { kind: 'none' } }],
  ];
  it.each(cases)('%s', (_name, press, moves, status, released) => {
    const result = drag(press, moves);
    expect(result.last?.status ?? null).toBe(status);
    expect(result.released).toEqual(released);
  });

  it('says when a drag starts, once, and shows the dragged notes until release', () => {
    const { steps } = drag(notePress(), [[1, 1], [0, -20], [0, -30]]);
    expect(steps.map((step) => step.started)).toEqual([false, true, false]);
    expect(steps.map((step) => step.preview)).toEqual([null, [member('n1', 62)], [member('n1', 62)]]);
    const length = drag(lengthPress(), [[10, 0], [20, 0]]).steps;
    expect(length.map((step) => step.started)).toEqual([true, false]);
  });

  it('adds the render hint when notes are not previewed on release', () => {
    expect(drag(notePress(), [[0, -20]], 5, false).released.status).toBe(`Target D4.${RENDER_HINT}`);
    expect(drag(notePress(), [[30, 0]], 5, false).released.status).toBe(`Timing changed.${RENDER_HINT}`);
  });

  it('draws a range across empty space: the view stops following once, and the release selects and loops', () => {
    const { steps, released } = drag({ kind: 'range' }, [[3, 0], [350, 0], [360, 0]], 0.5);
    expect(steps.map((step) => step.stopFollow)).toEqual([false, true, false]);
    expect(steps[0]!.pendingLoop).toBeUndefined();
    expect(steps[1]).toMatchObject({ pendingLoop: { startSeconds: 0.5, endSeconds: 4 }, selectedIds: ['n1', 'n2'], status: '2 notes · release to select and loop' });
    expect(released).toEqual({
      status: '2 notes selected · loop 00:00.500–00:04.100',
      outcome: { kind: 'select', ids: ['n1', 'n2'], focusedId: 'n1', seek: 0.5, loop: { startSeconds: 0.5, endSeconds: 4.1 }, stopFollow: true },
    });
  });

  const clicks: [string, number, [number, number][], DragEnd['outcome']][] = [
    ['a click on a note’s time selects it', 3.5, [], { kind: 'select', ids: ['n2'], focusedId: 'n2', seek: 3.5, loop: null, stopFollow: false }],
    ['a click between notes clears the selection', 5, [[2, 2]], { kind: 'select', ids: [], focusedId: null, seek: 5.02, loop: null, stopFollow: false }],
    ['a vertical move of 5 px is a range too short to select', 5, [[0, 5]], { kind: 'unfollow' }],
  ];
  it.each(clicks)('%s', (_name, time, moves, outcome) => {
    expect(drag({ kind: 'range' }, moves, time).released).toEqual({ status: null, outcome });
  });

  const inProgress: [string, Press, [number, number][]][] = [
    ['a pitch drag', notePress(), [[0, -20]]],
    ['a length drag', lengthPress(), [[50, 0]]],
    ['a range being drawn', { kind: 'range' }, [[350, 0]]],
  ];
  it.each(inProgress)('drops %s on cancel: no gesture left to release, nothing dragged or pending on show', (_name, press, moves) => {
    const { last } = drag(press, moves, 0.5);
    expect(last!.preview !== null || last!.pendingLoop !== undefined).toBe(true);
    expect(cancel()).toEqual({ gesture: null, preview: [], pendingLoop: null });
  });

  it('ignores another pointer and a plot without size', () => {
    const gesture = begin(notePress(), { ...ORIGIN, time: 5 });
    expect(move(gesture, FRAME, { pointerId: 2, x: 500, y: 0, time: 5 })).toMatchObject({ gesture, preview: null, status: null });
    expect(move(gesture, { ...FRAME, plotHeight: 0 }, { pointerId: 1, x: 500, y: 0, time: 5 }).gesture).toBe(gesture);
    expect(end(gesture, FRAME, { pointerId: 2, x: 500, y: 0, time: 5 }, { previewOnDrag: true, groupEdits: true }).outcome).toEqual({ kind: 'none' });
  });
});
