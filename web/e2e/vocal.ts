// Generated test vocals, written as WAV files the way a recorder would.
import { voiced, wav16 } from './wav';

/**
 * A sung-like phrase: notes a step apart with a 5.5 Hz vibrato, 16-bit, mono or with the same
 * voice in every channel (the later channels a little quieter).
 */
export function sungPhrase(sampleRate: number, noteSeconds: number, hertz: readonly number[], channels = 1): Buffer {
  const perNote = Math.round(sampleRate * noteSeconds);
  const samples = new Float32Array(perNote * hertz.length);
  let phase = 0;
  for (let frame = 0; frame < samples.length; frame += 1) {
    const t = frame / sampleRate;
    const note = hertz[Math.floor(frame / perNote)]!;
    // ±30 cents of vibrato, slightly flat on average so the correction has work to do.
    const cents = -20 + 30 * Math.sin(2 * Math.PI * 5.5 * t);
    phase += (2 * Math.PI * note * 2 ** (cents / 1200)) / sampleRate;
    const within = (frame % perNote) / perNote;
    const envelope = Math.min(1, within * 20, (1 - within) * 20);
    samples[frame] = 0.4 * envelope * voiced(phase);
  }
  const voices = Array.from({ length: channels }, (_, channel) => samples.map((sample) => sample * (1 - 0.2 * channel)));
  return wav16(sampleRate, voices);
}
