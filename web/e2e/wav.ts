// Generated recordings for the browser tests: 16-bit mono WAV files written from samples.

/** A canonical 44-byte-header 16-bit mono WAV of `samples` in [−1, 1]. */
export function monoWav16(sampleRate: number, samples: Float32Array): Buffer {
  const frames = samples.length;
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + frames * 2, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(frames * 2, 40);
  samples.forEach((sample, frame) => {
    wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, sample)) * 32767), 44 + frame * 2);
  });
  return wav;
}

/** A voice-like tone with a few harmonics at the phase given. */
export function voiced(phase: number): number {
  return Math.sin(phase) + 0.3 * Math.sin(2 * phase) + 0.15 * Math.sin(3 * phase);
}
