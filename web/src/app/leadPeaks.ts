// The lead's waveform as the page draws it: faded where the lead is left out, as it is heard.
import { useMemo } from 'react';
import { retainedAudio } from '../domain/session';
import { leadVocal } from '../domain/song/state';
import { leadOffPeaks, type PeakColumn } from '../domain/song/leadOff';
import { leadOffSpans, selectSong, songSeconds, useSelector } from '../store';
import { useEngine } from './studioContext';

export function useLeadPeaks(): readonly PeakColumn[] {
  const engine = useEngine();
  const record = useSelector(selectSong);
  const lead = leadVocal(record);
  const duration = retainedAudio(lead)?.durationSeconds ?? 0;
  const off = record.mix.leadOffSections;
  const end = songSeconds(record);
  // The spans follow the lead's notes and markers, its off sections and the song's length.
  const spans = useMemo(() => leadOffSpans(record), [lead.analysis, lead.settings, off, end]);
  return useMemo(() => leadOffPeaks(engine.peaks, duration, spans), [engine.peaks, duration, spans]);
}
