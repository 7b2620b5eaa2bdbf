// Generated recordings for the browser tests: 16-bit WAV files written from samples.

/** A canonical 44-byte-header 16-bit WAV of the channels' samples in [−1, 1] (equal lengths). */
export function wav16(sampleRate: number, channels: readonly Float32Array[]): Buffer {
  const frames = channels[0]!.length;
  const blockAlign = 2 * channels.length;
  const wav = Buffer.alloc(44 + frames * blockAlign);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + frames * blockAlign, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(channels.length, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * blockAlign, 28);
  wav.writeUInt16LE(blockAlign, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(frames * blockAlign, 40);
  for (let frame = 0; frame < frames; frame += 1) {
    channels.forEach((samples, channel) => {
      const sample = Math.max(-1, Math.min(1, samples[frame]!));
      wav.writeInt16LE(Math.round(sample * 32767), 44 + frame * blockAlign + channel * 2);
    });
  }
  return wav;
}

/** A canonical 44-byte-header 16-bit mono WAV of `samples` in [−1, 1]. */
export function monoWav16(sampleRate: number, samples: Float32Array): Buffer {
  return wav16(sampleRate, [samples]);
}

/** A voice-like tone with a few harmonics at the phase given. */
export function voiced(phase: number): number {
  return Math.sin(phase) + 0.3 * Math.sin(2 * phase) + 0.15 * Math.sin(3 * phase);
}
