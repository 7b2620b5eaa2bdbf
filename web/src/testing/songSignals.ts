// Generated backing tracks and vocals with known tempo, bars, chords and key, for the analysis
// tests and the browser walk-throughs.

export interface ClickOptions {
  rate: number;
  seconds: number;
  bpm: number;
  /** Time of the first click. */
  firstBeat: number;
  beatsPerBar: number;
  /** Index of the first click that opens a bar; that click and every bar's first get a kick. */
  firstDownbeat: number;
  level?: number;
}

/** Short high clicks on every beat, with a low kick drum on each bar's first beat. */
export function addClicks(out: Float32Array, options: ClickOptions): void {
  const { rate, bpm, firstBeat, beatsPerBar, firstDownbeat, level = 0.5 } = options;
  const beat = 60 / bpm;
  for (let index = 0; ; index += 1) {
    const at = firstBeat + index * beat;
    const start = Math.round(at * rate);
    if (start >= out.length) break;
    const downbeat = (((index - firstDownbeat) % beatsPerBar) + beatsPerBar) % beatsPerBar === 0;
    const length = Math.round((downbeat ? 0.12 : 0.02) * rate);
    for (let i = 0; i < length && start + i < out.length; i += 1) {
      const t = i / rate;
      let value = Math.sin(2 * Math.PI * 3000 * t) * Math.exp(-t / 0.004);
      if (downbeat) value += 1.6 * Math.sin(2 * Math.PI * 60 * t) * Math.exp(-t / 0.04);
      out[start + i] = out[start + i]! + level * value;
    }
  }
}

export const INTERVALS: Record<string, readonly number[]> = {
  maj: [0, 4, 7],
  min: [0, 3, 7],
  '7': [0, 4, 7, 10],
};

export interface ChordPart {
  start: number;
  end: number;
  root: number;
  quality: 'maj' | 'min' | '7';
}

function frequency(midi: number): number {
  return 440 * 2 ** ((midi - 69) / 12);
}

/** Sustained organ-like chords: the tones around middle C and the root two octaves lower. */
export function addChords(out: Float32Array, rate: number, chords: readonly ChordPart[], level = 0.12): void {
  for (const chord of chords) {
    const tones = INTERVALS[chord.quality]!.map((step) => 60 + ((chord.root + step) % 12));
    const pitches = [...tones, 36 + chord.root];
    const from = Math.round(chord.start * rate);
    const to = Math.min(out.length, Math.round(chord.end * rate));
    const fade = Math.round(0.01 * rate);
    for (const midi of pitches) {
      const f = frequency(midi);
      for (let i = from; i < to; i += 1) {
        const edge = Math.min(1, (i - from) / fade, (to - i) / fade);
        const t = i / rate;
        out[i] = out[i]! + level * edge * (Math.sin(2 * Math.PI * f * t) + 0.3 * Math.sin(4 * Math.PI * f * t));
      }
    }
  }
}

/** A sung-like legato line: each chord's root for the first half of the chord, then its third. */
export function addMelody(out: Float32Array, rate: number, chords: readonly ChordPart[], level = 0.3): void {
  for (const chord of chords) {
    const tones = INTERVALS[chord.quality]!.map((step) => 60 + ((chord.root + step) % 12));
    const half = (chord.end - chord.start) / 2;
    [tones[0]!, tones[1]!].forEach((midi, n) => {
      const f = frequency(midi);
      const from = Math.round((chord.start + n * half) * rate);
      const to = Math.min(out.length, Math.round((chord.start + (n + 1) * half) * rate));
      const fade = Math.round(0.015 * rate);
      for (let i = Math.max(0, from); i < to; i += 1) {
        const edge = Math.min(1, (i - from) / fade, (to - i) / fade);
        const t = i / rate;
        const phase = 2 * Math.PI * f * t;
        out[i] = out[i]! + level * edge * (Math.sin(phase) + 0.4 * Math.sin(2 * phase) + 0.2 * Math.sin(3 * phase));
      }
    });
  }
}

/**
 * A progression in E♭ major, one chord per bar from `start`, that never repeats a short cycle,
 * with V–I cadences and a final tonic.
 */
export function eFlatProgression(bars: number, barSeconds: number, start: number): ChordPart[] {
  // Degrees of E♭ major: I E♭, ii Fm, iii Gm, IV A♭, V B♭, vi Cm.
  const I = { root: 3, quality: 'maj' } as const;
  const ii = { root: 5, quality: 'min' } as const;
  const iii = { root: 7, quality: 'min' } as const;
  const IV = { root: 8, quality: 'maj' } as const;
  const V = { root: 10, quality: 'maj' } as const;
  const vi = { root: 0, quality: 'min' } as const;
  const pattern = [I, vi, IV, V, I, iii, ii, V, I, IV, vi, V, I, ii, iii, IV, V, I, vi, ii, V, I, IV, iii, vi, V];
  const chords: ChordPart[] = [];
  for (let bar = 0; bar < bars; bar += 1) {
    const chord = bar === bars - 1 ? I : pattern[bar % pattern.length]!;
    chords.push({ ...chord, start: start + bar * barSeconds, end: start + (bar + 1) * barSeconds });
  }
  return chords;
}
