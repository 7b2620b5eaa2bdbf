// What the lead's import panel shows for each state of the recording: a pure mapping, so the four
// states can be checked as a table.
import type { AudioMetadata } from '../domain/audio';
import { formatChannels, formatDuration, formatRate } from '../domain/format';
import type { RecordingView } from '../domain/session';

export const LEAD_HELP = [
  'Import one isolated vocal to tune. The source file is read only; corrections are written to a separate file.',
  'WAV, MP3 and M4A can be previewed, up to 10 minutes or 128 MiB. Pitch correction needs WAV.',
  'Cross out a section to mute the lead there, breaths included; harmonies and the instrumental carry on, and exports follow.',
] as const;

export const LEAD_SECTIONS_EMPTY = 'Add song markers above the piano roll to choose sections. Until then the lead sings throughout.';

type LeadPanelState =
  | { kind: 'empty'; name: 'No vocal loaded'; detail: 'WAV, MP3 or M4A · up to 10 min'; note: 'Pitch correction needs WAV.' }
  | { kind: 'importing'; name: string; note: 'Previous recording stays loaded if this fails.' }
  | { kind: 'ready'; name: string; detail: string }
  | { kind: 'error'; name: string | null; detail: string; title: string; message: string };

/** "1m 5.0s · 48 kHz · Mono · 24-bit WAV". */
function recordingDetail(audio: AudioMetadata): string {
  return [
    formatDuration(audio.durationSeconds),
    formatRate(audio.sampleRateHz),
    formatChannels(audio.channels),
    `${audio.bitDepth}-bit ${audio.format.toUpperCase()}`,
  ].join(' · ');
}

export function leadPanelState(view: RecordingView): LeadPanelState {
  switch (view.kind) {
    case 'empty':
      return { kind: 'empty', name: 'No vocal loaded', detail: 'WAV, MP3 or M4A · up to 10 min', note: 'Pitch correction needs WAV.' };
    case 'importing':
      return { kind: 'importing', name: view.fileName ?? 'Reading file', note: 'Previous recording stays loaded if this fails.' };
    case 'ready':
      return { kind: 'ready', name: view.audio.fileName, detail: recordingDetail(view.audio) };
    case 'error':
      return {
        kind: 'error',
        name: view.retained?.fileName ?? null,
        detail: view.retained === null ? 'Nothing loaded' : `Still loaded · ${recordingDetail(view.retained)}`,
        title: view.title,
        message: view.detail,
      };
  }
}
