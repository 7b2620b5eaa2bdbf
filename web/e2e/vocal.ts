// Generated test vocals, written as WAV files the way a recorder would.

/**
 * A sung-like phrase: notes a step apart with a 5.5 Hz vibrato, 16-bit, mono or with the same
 * voice in every channel (the later channels a little quieter).
 */
export function sungPhrase(sampleRate: number, noteSeconds: number, hertz: readonly number[], channels = 1): Buffer {
  const frames = Math.round(sampleRate * noteSeconds) * hertz.length;
  const blockAlign = 2 * channels;
  const wav = Buffer.alloc(44 + frames * blockAlign);
  wav.write('RIFF', 0, 'ascii');
  wav.writeUInt32LE(36 + frames * blockAlign, 4);
  wav.write('WAVEfmt ', 8, 'ascii');
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(channels, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * blockAlign, 28);
  wav.writeUInt16LE(blockAlign, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36, 'ascii');
  wav.writeUInt32LE(frames * blockAlign, 40);
  const perNote = frames / hertz.length;
  let phase = 0;
  for (let frame = 0; frame < frames; frame += 1) {
    const t = frame / sampleRate;
    const note = hertz[Math.floor(frame / perNote)]!;
    // ±30 cents of vibrato, slightly flat on average so the correction has work to do.
    const cents = -20 + 30 * Math.sin(2 * Math.PI * 5.5 * t);
    phase += (2 * Math.PI * note * 2 ** (cents / 1200)) / sampleRate;
    const within = (frame % perNote) / perNote;
    const envelope = Math.min(1, within * 20, (1 - within) * 20);
    const sample = 0.4 * envelope * (Math.sin(phase) + 0.3 * Math.sin(2 * phase) + 0.15 * Math.sin(3 * phase));
    for (let channel = 0; channel < channels; channel += 1) {
      const level = 1 - 0.2 * channel;
      wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, sample * level)) * 32767), 44 + frame * blockAlign + channel * 2);
    }
  }
  return wav;
}
