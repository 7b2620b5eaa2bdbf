// The lead-off fade: the lead vocal leaves inside each span with raised-cosine fades at the
// span's edges. The export, the waveform and the processor share this one curve.

/** Longest fade at a span's edge, in seconds. */
export const LEAD_OFF_FADE_SECONDS = 0.015;

/**
 * The factor at song position p inside [start, end): 0 at least r from both edges, rising as
 * 0.5 + 0.5 · cos(π · e / r) towards them, r = min(fade, half the span).
 */
export function spanFade(start: number, end: number, p: number, fade = LEAD_OFF_FADE_SECONDS): number {
  const e = Math.min(p - start, end - p);
  const r = Math.min(fade, (end - start) / 2);
  return e >= r ? 0 : 0.5 + 0.5 * Math.cos((Math.PI * e) / r);
}

/**
 * Spans from a flat list start, end, start, end, ...: a pair is kept when both are finite, it is
 * not empty and it does not start before the end of the last kept pair.
 */
export function readMuteSpans(list: readonly unknown[]): Float64Array {
  const kept: number[] = [];
  for (let i = 0; i + 1 < list.length; i += 2) {
    const start = list[i];
    const end = list[i + 1];
    if (typeof start !== 'number' || typeof end !== 'number' || !Number.isFinite(start) || !Number.isFinite(end)) continue;
    if (!(end > start)) continue;
    if (kept.length > 0 && start < kept[kept.length - 1]!) continue;
    kept.push(start, end);
  }
  return Float64Array.from(kept);
}

/** The fade at p over flat, ordered spans: 1 outside every span. */
export function muteFactor(spans: Float64Array, p: number, fade = LEAD_OFF_FADE_SECONDS): number {
  let low = 0;
  let high = spans.length / 2 - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    const start = spans[2 * mid]!;
    const end = spans[2 * mid + 1]!;
    if (p < start) high = mid - 1;
    else if (p >= end) low = mid + 1;
    else return spanFade(start, end, p, fade);
  }
  return 1;
}
