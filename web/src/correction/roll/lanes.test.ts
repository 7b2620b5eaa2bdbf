import { describe, expect, it } from 'vitest';
import type { PitchAnalysis, PitchFrame, TimingMove } from '../../domain/audio';
import { correctedAudio, sungNote } from '../../testing/records';
import {
  curveLines,
  editGuides,
  inScale,
  measuredCorrectedNotes,
  noteAtPoint,
  noteBox,
  noteVisuals,
  pitchBounds,
  scaleDegree,
  scaleLegend,
  type GuideInputs,
} from './lanes';

const hz = (midi: number) => 440 * 2 ** ((midi - 69) / 12);
const frame = (t: number, midi: number | null, confidence = 1): PitchFrame => ({
  timeSeconds: t,
  frequencyHz: midi === null ? null : hz(midi),
  confidence,
});
/** Frames every 10 ms over [from, to) at one pitch. */
function steady(from: number, to: number, midi: number): PitchFrame[] {
  const frames: PitchFrame[] = [];
  for (let t = from; t < to - 1e-9; t += 0.01) frames.push(frame(Math.round(t * 1000) / 1000, midi));
  return frames;
}

describe('curveLines', () => {
  const cases: [string, PitchFrame[], number][] = [
    ['joined frames make one line', [frame(0, 60), frame(0.01, 60), frame(0.02, 61)], 1],
    ['a 60 ms gap starts a new line', [frame(0, 60), frame(0.01, 60), frame(0.07, 60), frame(0.08, 60)], 2],
    ['a 7 semitone jump starts a new line', [frame(0, 60), frame(0.01, 60), frame(0.02, 67), frame(0.03, 67)], 2],
    ['a single drawable frame between undrawable ones is not drawn', [frame(0, null), frame(0.01, 60), frame(0.02, null)], 0],
    ['low confidence frames are not drawn', [frame(0, 60, 0.5), frame(0.01, 60, 0.5)], 0],
  ];
  it.each(cases)('%s', (_name, frames, lines) => {
    expect(curveLines(frames, 0, 1, 72)).toHaveLength(lines);
  });

  it('places points by time and lane', () => {
    expect(curveLines([frame(0.5, 72), frame(0.51, 72)], 0, 1, 72)).toEqual(['500.00,9.00 510.00,9.00']);
  });

  describe('over fewer pixel columns than frames', () => {
    /** A line's points as numbers. */
    const points = (line: string) => line.split(' ').map((point) => point.split(',').map(Number) as [number, number]);
    // Two phrases of a fast vibrato a semitone wide with a gap between them, frames every 10 ms
    // over 60 s: sixty frames and a whole vibrato cycle to a column of 100. The frames lie half a
    // step off the columns' edges, so that the rounded points fall in the same columns.
    const vibrato = (from: number, to: number) => {
      const frames: PitchFrame[] = [];
      for (let i = 0; from + i * 0.01 < to; i += 1) {
        const t = from + 0.005 + i * 0.01;
        frames.push(frame(t, 60 + 0.5 * Math.sin(2 * Math.PI * 1.7 * t)));
      }
      return frames;
    };
    const frames = [...vibrato(0, 29), ...vibrato(30, 60)];
    const columns = 100;
    const whole = curveLines(frames, 0, 60, 72).map(points);
    const drawn = curveLines(frames, 0, 60, 72, columns).map(points);
    const columnOf = ([x]: [number, number]) => Math.floor((x * columns) / 1000);

    it('breaks the lines where every frame does, and keeps their ends', () => {
      expect(drawn).toHaveLength(whole.length);
      drawn.forEach((line, i) => {
        expect(line[0]).toEqual(whole[i]![0]);
        expect(line[line.length - 1]).toEqual(whole[i]![whole[i]!.length - 1]);
      });
    });

    it('keeps at most four points a column, in time order, reaching as high and as low as its frames', () => {
      drawn.forEach((line, i) => {
        const kept = new Map<number, number[]>();
        for (const point of line) kept.set(columnOf(point), [...(kept.get(columnOf(point)) ?? []), point[1]]);
        const all = new Map<number, number[]>();
        for (const point of whole[i]!) all.set(columnOf(point), [...(all.get(columnOf(point)) ?? []), point[1]]);
        expect([...kept.keys()]).toEqual([...all.keys()]);
        for (const [column, ys] of kept) {
          expect(ys.length).toBeLessThanOrEqual(4);
          // Within a hundredth of a lane: a sliver of a pixel.
          expect(Math.abs(Math.min(...ys) - Math.min(...all.get(column)!))).toBeLessThanOrEqual(0.19);
          expect(Math.abs(Math.max(...ys) - Math.max(...all.get(column)!))).toBeLessThanOrEqual(0.19);
        }
        line.slice(1).forEach((point, j) => expect(point[0]).toBeGreaterThan(line[j]![0]));
      });
      expect(drawn.flat().length).toBeLessThan(whole.flat().length / 2);
    });

    it('draws every frame when the columns are as many as the frames', () => {
      expect(curveLines(frames, 0, 60, 72, 10 * frames.length)).toEqual(curveLines(frames, 0, 60, 72));
    });
  });
});

describe('measuredCorrectedNotes', () => {
  const notes = [sungNote('n1', 1, 2, 60), sungNote('n2', 3, 4, 62)];
  const frames = [...steady(1, 2, 60.3), ...steady(3.5, 4.5, 61.8)];
  const move = (sourceStart: number, sourceEnd: number, shift: number): TimingMove => ({
    sourceStartSeconds: sourceStart, sourceEndSeconds: sourceEnd, sourceSeconds: sourceStart, targetSeconds: sourceStart + shift,
  });

  it('measures an unmoved note and one moved whole at its new place', () => {
    const result = measuredCorrectedNotes(notes, correctedAudio({ pitchFrames: frames, timingMoves: [move(2.9, 4.1, 0.5)] }), []);
    expect(result.get('n1')).toMatchObject({ startSeconds: 1, endSeconds: 2 });
    expect(result.get('n1')!.measuredMidi).toBeCloseTo(60.3, 9);
    expect(result.get('n2')).toMatchObject({ startSeconds: 3.5, endSeconds: 4.5 });
    expect(result.get('n2')!.measuredMidi).toBeCloseTo(61.8, 9);
  });

  it('gives no measured-after note for a partly moved note', () => {
    const result = measuredCorrectedNotes(notes, correctedAudio({ pitchFrames: frames, timingMoves: [move(3.5, 5, 0.5)] }), []);
    expect(result.has('n2')).toBe(false);
    expect(result.has('n1')).toBe(true);
  });

  it('measures with the rendered length and needs enough frames', () => {
    const result = measuredCorrectedNotes(notes, correctedAudio({ pitchFrames: steady(1, 1.5, 60) }), [{ noteId: 'n1', durationSeconds: 0.5 }]);
    expect(result.get('n1')).toMatchObject({ startSeconds: 1, endSeconds: 1.5 });
    expect(measuredCorrectedNotes(notes, correctedAudio({ pitchFrames: steady(1.2, 1.25, 60) }), []).size).toBe(0);
    expect(measuredCorrectedNotes(notes, null, []).size).toBe(0);
  });
});

describe('pitchBounds', () => {
  const analysis = (midis: number[]): PitchAnalysis => ({
    analysisId: 'a', assetId: 'x', frames: [], keyCandidates: [], warnings: [],
    notes: midis.map((m, i) => sungNote(`n${i}`, i, i + 1, m)),
  });
  it('spans at least eight semitones around the notes', () => {
    expect(pitchBounds(analysis([60, 61, 62]), [], [])).toEqual({ low: 58, high: 66 });
    expect(pitchBounds(null, [], [])).toEqual({ low: 48, high: 72 });
    expect(pitchBounds(analysis([60, 62]), [{ mode: 'target', noteId: 'n0', midi: 70 }], [])).toEqual({ low: 58, high: 72 });
  });
});

describe('noteVisuals', () => {
  const note = sungNote('n1', 1, 2, 60.3);
  it('shows a dragged note as its target bar, moved and resized', () => {
    const [visual] = noteVisuals([note], new Map(), [], [], [], [{ noteId: 'n1', midi: 62, offset: 0.1, duration: 0.5 }], true, true);
    expect(visual!.target).toMatchObject({ startSeconds: 1.1, endSeconds: 1.6, measuredMidi: 62 });
    expect(visual!.active?.height).toBe(14);
    expect(visual!.effective).toBe(visual!.target);
  });

  it('shows the measured-after bar when its length matches', () => {
    const after = { ...note, measuredMidi: 60.02 };
    const [visual] = noteVisuals([note], new Map([['n1', after]]), [], [], [], [], true, true);
    expect(visual!.target).toBeNull();
    expect(visual!.corrected).toBe(after);
    expect(visual!.active).toEqual({ note: after, height: 8 });
  });

  it('leaves an "unchanged" note without a target', () => {
    const [visual] = noteVisuals([note], new Map(), [{ mode: 'unchanged', noteId: 'n1' }], [], [], [], true, true);
    expect(visual!.target).toBeNull();
    expect(visual!.active).toEqual({ note, height: 8 });
  });
});

describe('editGuides', () => {
  const note = sungNote('n1', 1, 2, 60);
  const corrected = steady(0.9, 2.1, 60);
  const inputs = (extra: Partial<GuideInputs>): GuideInputs => ({
    notes: [note], analysisFrames: [], correctedFrames: corrected, measured: new Map([['n1', note]]),
    overrides: [], noteTiming: [], renderedSettings: null, preview: [], noteLengths: [], ...extra,
  });

  it('shifts the measured frames by the dragged interval and blanks the measured curve there', () => {
    const { guides, measured } = editGuides(inputs({ preview: [{ noteId: 'n1', midi: 62, offset: 0, duration: 1 }] }));
    expect(guides).toHaveLength(1);
    expect(guides[0]![0]!.frequencyHz).toBeCloseTo(hz(62), 6);
    expect(measured.find((f) => f.timeSeconds === 1.5)!.frequencyHz).toBeNull();
    expect(measured.find((f) => f.timeSeconds === 0.9)!.frequencyHz).not.toBeNull();
  });

  it('draws nothing for a rendered edit', () => {
    const override = { mode: 'target' as const, noteId: 'n1', midi: 60 };
    const settings = { noteOverrides: [override] } as never;
    const { guides, measured } = editGuides(inputs({ overrides: [override], renderedSettings: settings }));
    expect(guides).toEqual([]);
    expect(measured).toEqual(corrected);
  });
});

describe('noteAtPoint', () => {
  // 10 lanes over 180 px: 18 px a lane; 10 s over 1000 px.
  const rect = { left: 0, top: 0, width: 1000, height: 180 };
  const view = { time: { start: 0, span: 10 }, pitch: { low: 55, high: 64 } };
  const layer = { notes: [sungNote('n1', 2, 3, 60)], frames: [], bars: true };
  const centre = (64 + 0.5 - 60) * 18;
  const cases: [string, number, number, string | null][] = [
    ['inside the bar', 250, centre, 'n1'],
    ['5 px beside the bar', 305, centre, 'n1'],
    ['7 px beside the bar', 307, centre, null],
    ['5 px above the bar edge', 250, centre - 4 - 5, 'n1'],
    ['outside the plot', -1, centre, null],
  ];
  it.each(cases)('%s', (_name, x, y, expected) => {
    expect(noteAtPoint({ x, y }, rect, view, [layer])).toBe(expected);
  });

  it('finds a note by its curve in a curve-only layer', () => {
    const curve = { notes: [sungNote('n2', 5, 6, 58)], frames: [frame(5.5, 61), frame(5.51, 61)], bars: false };
    expect(noteAtPoint({ x: 550, y: (64.5 - 61) * 18 + 3 }, rect, view, [curve])).toBe('n2');
    expect(noteAtPoint({ x: 550, y: (64.5 - 58) * 18 }, rect, view, [curve])).toBeNull();
  });
});

describe('scale', () => {
  const aMinor = { tonic: 'A' as const, scale: 'minor' as const };
  it('tells scale membership and degree', () => {
    expect([inScale(60, aMinor), inScale(61, aMinor), inScale(61, null), inScale(61, { tonic: 'C', scale: 'chromatic' })]).toEqual([true, false, null, true]);
    expect([scaleDegree(57, aMinor), scaleDegree(60, aMinor), scaleDegree(61, aMinor)]).toEqual([0, 2, null]);
  });

  it('lists the legend with the octave', () => {
    expect(scaleLegend(aMinor).map((chip) => `${chip.syllable} ${chip.name}`)).toEqual([
      'Do A', 'Re B', 'Me C', 'Fa D', 'So E', 'Le F', 'Te G', 'Do A',
    ]);
    expect(scaleLegend(null)).toEqual([]);
  });

  it('boxes a note by the lanes and offers handles only on a wide box', () => {
    const box = noteBox({ note: sungNote('n1', 2, 3, 60), height: 18 }, { start: 0, span: 10 }, { low: 55, high: 64 }, 1000);
    expect(box).toMatchObject({ left: 0.2, right: 0.3, startHandle: true, endHandle: true });
    expect(box!.top).toBeCloseTo(0.4, 9);
    expect(noteBox({ note: sungNote('n1', 2, 3, 60), height: 8 }, { start: 0, span: 10 }, { low: 55, high: 64 }, 100)?.startHandle).toBe(false);
  });
});
