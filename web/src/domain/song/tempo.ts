// The song's tempo: typed in by the user, or detected on the backing track.

interface SongTempo {
  bpm: number;
  /** Seconds of the first beat on the vocal timeline. */
  phase: number;
}

/**
 * Tempo and phase of the song: the quantization settings, else the detected grid. The detected
 * phase is on the backing's own timeline, so it moves by the backing offset; the quantization
 * phase is already on the vocal's.
 */
export function songTempo(
  quantization: { bpm: number; phaseSeconds: number } | null | undefined,
  detected: { bpm: number; phase: number } | null,
  offset: number,
): SongTempo | null {
  if (quantization) return { bpm: quantization.bpm, phase: quantization.phaseSeconds };
  if (detected !== null && detected.bpm > 0) return { bpm: detected.bpm, phase: detected.phase + offset };
  return null;
}
