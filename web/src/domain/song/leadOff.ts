// The spans in which the lead vocal is left out: the song sections the user turned the lead off
// in, widened over the off notes' gaps and kept clear of the notes still sung. The live mix, the
// export and the waveform fade the lead inside them on one curve.
import type { SongMarker, SungNote } from '../audio';
import { sectionAt, SONG_START_SECTION } from '../harmony/model';
import { LEAD_OFF_FADE_SECONDS, spanFade } from '../mix/leadMute';

export interface LeadMuteSpan {
  start: number;
  end: number;
}

/** A sung note keeps this much room before and after it. */
const PROTECT_BEFORE_SECONDS = 0.45;
const PROTECT_AFTER_SECONDS = 0.25;
/** Pieces shorter than this are not worth a fade out and in. */
const SHORTEST_SECONDS = 0.03;
const SONG_END_SECONDS = 86400;

/** Spans sorted and joined where they overlap or touch. */
function merged(spans: readonly LeadMuteSpan[]): LeadMuteSpan[] {
  const sorted = spans.filter((span) => span.end > span.start).sort((a, b) => a.start - b.start);
  const out: LeadMuteSpan[] = [];
  for (const span of sorted) {
    const last = out[out.length - 1];
    if (last !== undefined && span.start <= last.end) last.end = Math.max(last.end, span.end);
    else out.push({ ...span });
  }
  return out;
}

/** `from` minus `cut`, both merged. */
function subtract(from: readonly LeadMuteSpan[], cut: readonly LeadMuteSpan[]): LeadMuteSpan[] {
  const out: LeadMuteSpan[] = [];
  for (const span of from) {
    let start = span.start;
    for (const hole of cut) {
      if (hole.end <= start || hole.start >= span.end) continue;
      if (hole.start > start) out.push({ start, end: hole.start });
      start = Math.max(start, hole.end);
    }
    if (start < span.end) out.push({ start, end: span.end });
  }
  return out;
}

export function LeadOffSections(
  notes: readonly SungNote[],
  markers: readonly SongMarker[],
  chosen: readonly string[],
  end = SONG_END_SECONDS,
): LeadMuteSpan[] {
  if (chosen.length === 0) return [];
  const wanted = new Set(chosen);
  const sung = notes.filter((note) => note.endSeconds > note.startSeconds).sort((a, b) => a.startSeconds - b.startSeconds);
  const off = sung.map((note) => wanted.has(sectionAt(markers, note.startSeconds)));
  const candidates: LeadMuteSpan[] = [];
  const ordered = [...markers].sort((a, b) => a.seconds - b.seconds);
  if (wanted.has(SONG_START_SECTION)) candidates.push({ start: 0, end: ordered[0]?.seconds ?? end });
  ordered.forEach((marker, index) => {
    if (wanted.has(marker.id)) candidates.push({ start: marker.seconds, end: ordered[index + 1]?.seconds ?? end });
  });
  const protectedSpans: LeadMuteSpan[] = [];
  sung.forEach((note, index) => {
    const previous = sung[index - 1];
    const next = sung[index + 1];
    if (off[index]) {
      candidates.push(
        { start: note.startSeconds, end: note.endSeconds },
        { start: previous?.endSeconds ?? 0, end: note.startSeconds },
        { start: note.endSeconds, end: next?.startSeconds ?? end },
      );
      return;
    }
    const before = previous !== undefined && off[index - 1]
      ? Math.min(PROTECT_BEFORE_SECONDS, Math.max(0, (note.startSeconds - previous.endSeconds) / 2))
      : PROTECT_BEFORE_SECONDS;
    const after = next !== undefined && off[index + 1]
      ? Math.min(PROTECT_AFTER_SECONDS, Math.max(0, (next.startSeconds - note.endSeconds) / 2))
      : PROTECT_AFTER_SECONDS;
    protectedSpans.push({ start: note.startSeconds - before, end: note.endSeconds + after });
  });
  const clamped = candidates.map((span) => ({ start: Math.max(0, span.start), end: Math.min(end, span.end) }));
  return subtract(merged(clamped), merged(protectedSpans)).filter((span) => span.end - span.start >= SHORTEST_SECONDS);
}

/** The span holding `time`, by bisection over spans in start order, or null. */
function spanAt(spans: readonly LeadMuteSpan[], time: number): LeadMuteSpan | null {
  let low = 0;
  let high = spans.length - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    const span = spans[mid]!;
    if (time < span.start) high = mid - 1;
    else if (time >= span.end) low = mid + 1;
    else return span;
  }
  return null;
}

/** The lead's level factor at a time: 1 outside every span. */
export function leadOffGain(spans: readonly LeadMuteSpan[], time: number, fade = LEAD_OFF_FADE_SECONDS): number {
  const span = spanAt(spans, time);
  return span === null ? 1 : spanFade(span.start, span.end, time, fade);
}

/** Copies of the channels with the lead faded out inside every span. */
export function applyLeadOff(channels: readonly Float32Array[], rate: number, spans: readonly LeadMuteSpan[]): Float32Array[] {
  return channels.map((input) => {
    const channel = input.slice();
    for (const span of spans) {
      const last = Math.min(channel.length, Math.ceil(span.end * rate));
      for (let frame = Math.max(0, Math.floor(span.start * rate)); frame < last; frame += 1) {
        channel[frame] = channel[frame]! * spanFade(span.start, span.end, frame / rate);
      }
    }
    return channel;
  });
}

export interface PeakColumn {
  min: number;
  max: number;
}

/** Waveform columns with the lead's fade drawn in. */
export function leadOffPeaks<T extends PeakColumn>(columns: readonly T[], duration: number, spans: readonly LeadMuteSpan[]): T[] {
  if (spans.length === 0 || columns.length === 0 || !(duration > 0)) return [...columns];
  const width = duration / columns.length;
  return columns.map((column, index) => {
    const from = index * width;
    const to = from + width;
    if (!spans.some((span) => span.start < to && span.end > from)) return column;
    let factor = 0;
    for (const share of [0.1, 0.3, 0.5, 0.7, 0.9]) factor = Math.max(factor, leadOffGain(spans, from + share * width));
    return { ...column, min: column.min * factor, max: column.max * factor };
  });
}
