// The checks a restored session's page-only song data must pass before the page uses it.
import { areValidShortBars, isValidBarOffset, isValidMeter, meterOfView } from '../barGrid';
import { validChords } from './chords';
import { validMarkers } from './markers';

interface RestoredSongData {
  settings: { markers?: unknown; chords?: unknown };
  view?: { beatsPerBar?: unknown; meter?: unknown; shortBars?: unknown; barOffsetBeats?: unknown } | null;
}

/** The first problem of the restored data, or null when every part may be used. */
export function songDataProblem(data: RestoredSongData, duration: number): string | null {
  const { markers, chords } = data.settings;
  if (markers !== undefined && !validMarkers(markers, duration)) return 'markers';
  if (chords !== undefined && !validChords(chords, duration)) return 'chords';
  const view = data.view;
  if (view === null || view === undefined) return null;
  if (view.beatsPerBar !== undefined && !(Number.isInteger(view.beatsPerBar) && (view.beatsPerBar as number) >= 1 && (view.beatsPerBar as number) <= 12)) {
    return 'beatsPerBar';
  }
  if (view.meter !== undefined && !isValidMeter(view.meter)) return 'meter';
  if (view.shortBars !== undefined && !areValidShortBars(view.shortBars, meterOfView(view))) return 'shortBars';
  if (view.barOffsetBeats !== undefined && !isValidBarOffset(view.barOffsetBeats)) return 'barOffsetBeats';
  return null;
}
