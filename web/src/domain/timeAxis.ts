// The roll's time axis, shared by the roll and by every lane drawn over or under it.

/**
 * Where a time lies across the roll's plot, as a fraction of its width (0 at the view's start).
 * The roll, its ruler and every lane over and under it place their marks with this one mapping,
 * over columns of the plot's width, so a mark sits over the note at the same time.
 */
export function timeFraction(seconds: number, start: number, span: number): number {
  return span > 0 ? (seconds - start) / span : 0;
}

/** `timeFraction` as a CSS percentage for a mark's `left` or `width`. */
export function timePercent(seconds: number, start: number, span: number): string {
  return `${timeFraction(seconds, start, span) * 100}%`;
}
