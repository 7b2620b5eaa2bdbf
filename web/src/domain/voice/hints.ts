// The timeline guides sent with a voice conversion: where the worker may cut the voice into
// regions. Only finite times inside the voice enter.
import type { RegionHints } from './records';

interface HintsInput {
  /** The voice's duration in seconds. */
  duration: number;
  /** The native voice's source key, else the lead asset id, else the analysis id. */
  source: string;
  harmonyId: string;
  markers: readonly number[];
  chords: readonly { start: number; end: number }[];
  /** The quantization grid of the correction settings. */
  grid: { bpm: number; phase: number } | null;
  /** The lead's notes at their rendered times, in the lead's order. */
  notes: readonly { start: number; end: number }[];
}

function inside(time: number, duration: number): boolean {
  return Number.isFinite(time) && time >= 0 && time <= duration;
}

/** Rounded to whole milliseconds, de-duplicated, ascending. */
function tidy(times: readonly number[], duration: number): number[] {
  const rounded = times.filter((time) => inside(time, duration)).map((time) => Math.round(time * 1000) / 1000);
  return [...new Set(rounded)].sort((a, b) => a - b);
}

function beats(grid: HintsInput['grid'], duration: number): number[] {
  if (grid === null) return [];
  const { bpm, phase } = grid;
  if (!Number.isFinite(bpm) || bpm < 20 || bpm > 400 || !Number.isFinite(phase)) return [];
  const step = 60 / bpm;
  const out: number[] = [];
  for (let n = Math.ceil(-phase / step); phase + n * step < duration; n += 1) {
    const time = phase + n * step;
    if (time >= 0) out.push(time);
  }
  return out;
}

export function buildRvcHints(input: HintsInput): RegionHints {
  const { duration } = input;
  return {
    layoutKey: `${input.source}|${input.harmonyId}`,
    markers: tidy(input.markers, duration),
    chords: tidy(
      input.chords.flatMap((chord) => [chord.start, chord.end]),
      duration,
    ),
    guides: tidy(beats(input.grid, duration), duration),
    notes: input.notes
      .filter((note) => inside(note.start, duration) && inside(note.end, duration) && note.end > note.start)
      .map((note): [number, number] => [note.start, note.end]),
  };
}
