// The click track for the song's beat grid: one channel at a low rate covering the whole song,
// played beside the mix and delayed with it.
import { gridLines, type BarGrid, type GridAccent } from '../domain/barGrid';

export const CLICK_RATE = 8000;
const CLICK_SECONDS = 0.032;
const ATTACK_SECONDS = 0.0015;

const VOICES: Record<GridAccent, { hz: number; level: number }> = {
  bar: { hz: 1500, level: 1 },
  pulse: { hz: 1000, level: 0.7 },
  subdivision: { hz: 1000, level: 0.36 },
};

/** The grid as a meter and its short bars, or a plain count of quarter beats per bar. */
function gridOf(meter: BarGrid | number): BarGrid {
  if (typeof meter !== 'number') return meter;
  const numerator = Number.isInteger(meter) && meter > 0 ? meter : 4;
  return { meter: { numerator, denominator: 4 }, shortBars: [] };
}

export function MetronomeClick(duration: number, bpm: number, phase: number, meter: BarGrid | number = 4, rate = CLICK_RATE): Float32Array {
  if (!(Number.isFinite(duration) && duration > 0 && Number.isFinite(rate) && rate > 0)) return new Float32Array(0);
  const samples = new Float32Array(Math.ceil(duration * rate));
  if (!(Number.isFinite(bpm) && bpm > 0) || !Number.isFinite(phase)) return samples;
  const length = Math.round(CLICK_SECONDS * rate);
  for (const beat of gridLines(gridOf(meter), bpm, phase, 0, duration)) {
    const { hz, level } = VOICES[beat.accent];
    const at = Math.round(beat.seconds * rate);
    for (let k = 0; k < length; k += 1) {
      const index = at + k;
      if (index < 0) continue;
      if (index >= samples.length) break;
      const envelope = Math.min(1, k / (rate * ATTACK_SECONDS)) * (1 - k / length) ** 3;
      samples[index] = samples[index]! + Math.sin((2 * Math.PI * hz * k) / rate) * envelope * level;
    }
  }
  return samples;
}
