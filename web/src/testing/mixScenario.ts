// A fixed mix for comparing the processor across runtimes and for timing it: generated voices on
// every input the scenario uses, every effect on, and the messages that set the mix up.
import { LIVE_INPUTS, type MixCommand, type VoiceRoute } from '../domain/mix';

export interface MixScenarioShape {
  seconds: number;
  rate: number;
  /** Additional singers (the lead is always there). */
  singers: number;
  harmonies: number;
}

export interface MixScenario {
  frames: number;
  /** One mono signal per processor input, or null for an input left unconnected. */
  inputs: (Float32Array | null)[];
  messages: MixCommand[];
}

/** A small, repeatable noise so the filters see more than pure tones. */
function noise(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32 - 0.5;
  };
}

function voice(frames: number, rate: number, hertz: number, level: number, seed: number): Float32Array {
  const next = noise(seed);
  const out = new Float32Array(frames);
  for (let i = 0; i < frames; i += 1) {
    const swell = 0.6 + 0.4 * Math.sin((2 * Math.PI * 0.7 * i) / rate + seed);
    out[i] = level * swell * (Math.sin((2 * Math.PI * hertz * i) / rate) + 0.3 * Math.sin((4 * Math.PI * hertz * i) / rate) + 0.1 * next());
  }
  return out;
}

export function mixScenario({ seconds, rate, singers, harmonies }: MixScenarioShape): MixScenario {
  const frames = Math.round(seconds * rate);
  const inputs: (Float32Array | null)[] = Array.from({ length: LIVE_INPUTS }, () => null);
  inputs[0] = voice(frames, rate, 220, 0.3, 1);
  inputs[1] = voice(frames, rate, 110, 0.25, 2);
  const voices: VoiceRoute[] = [];
  for (let h = 0; h < harmonies; h += 1) {
    inputs[3 + voices.length] = voice(frames, rate, 277 + 31 * h, 0.15, 10 + h);
    voices.push({ pan: -0.8 + 0.2 * h, gain: 0.7, stage: -1, vocal: false, stereo: false });
  }
  for (let s = 0; s < singers; s += 1) {
    inputs[3 + voices.length] = voice(frames, rate, 196 + 23 * s, 0.12, 40 + s);
    voices.push({ pan: 0.7 - 0.1 * s, gain: 0.5, stage: -1, vocal: true, stereo: false });
  }
  const settings = {
    bypass: false,
    eq: { enabled: true, highpassHz: 100, warmthDb: 2, presenceDb: 3, airDb: 1.5 },
    compressor: { enabled: true, thresholdDb: -24, ratio: 4, attackMs: 10, releaseMs: 120, makeupDb: 3 },
    space: { enabled: true, depthDb: 6, frequencyHz: 2500, sensitivityDb: -40, releaseMs: 250 },
  };
  return {
    frames,
    inputs,
    messages: [
      { type: 'effects', settings, ceiling: 0.9 },
      { type: 'voices', voices },
      { type: 'audibility', vocalBus: true, backing: true, lead: true },
    ],
  };
}
