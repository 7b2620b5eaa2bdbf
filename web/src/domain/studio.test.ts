import { describe, expect, it } from 'vitest';
import type { AppError, AppStatus } from './audio';
import type { ExportTiming } from './export/timing';
import type { PlaybackState } from './playback/state';
import { initialStudioState, studioReducer, type StudioAction, type StudioState } from './studio';
import { songReducer } from './song/state';

const status: AppStatus = {
  version: '0.5.19',
  implemented: { import: true, analysis: true, tuning: false, playback: true, export: false },
};
const error: AppError = { code: 'backend_unavailable', operation: 'app_status', message: 'm' };
const timing: ExportTiming = { startedAt: 10, steps: [{ label: 'Rendering the lead', startedAt: 10, finishedAt: 12 }] };
const engineState = { ready: true, error: null, auditioningNote: false, auditionEndsAt: null, playing: false, position: 1.5 } as PlaybackState;
const auditioning = { ...engineState, playing: true, auditioningNote: true, auditionEndsAt: 5000 };

describe('studioReducer', () => {
  // The lead as it is once it has the features the back end reports.
  const capable = songReducer(initialStudioState.song, { type: 'lead', action: { type: 'capabilities', implemented: status.implemented } });
  const cases: [string, StudioState, StudioAction, StudioState][] = [
    ['status answers', initialStudioState, { type: 'connection/statusLoaded', status },
      { ...initialStudioState, connection: { state: 'ready', status }, song: capable }],
    ['status fails', initialStudioState, { type: 'connection/statusFailed', error },
      { ...initialStudioState, connection: { state: 'failed', error } }],
    ['a later answer replaces a failure', { ...initialStudioState, connection: { state: 'failed', error } },
      { type: 'connection/statusLoaded', status }, { ...initialStudioState, connection: { state: 'ready', status }, song: capable }],
    ['the server refuses the token', { ...initialStudioState, connection: { state: 'ready', status }, song: capable },
      { type: 'connection/tokenRefused' }, { ...initialStudioState, connection: { state: 'refused' }, song: capable }],
    ['a call failing for the refused token leaves the refusal', { ...initialStudioState, connection: { state: 'refused' } },
      { type: 'connection/statusFailed', error }, { ...initialStudioState, connection: { state: 'refused' } }],
    ['a new token asks again', { ...initialStudioState, connection: { state: 'refused' } },
      { type: 'connection/tokenChanged' }, initialStudioState],
    ['an address without a token', initialStudioState,
      { type: 'connection/tokenMissing' }, { ...initialStudioState, connection: { state: 'tokenless' } }],
    ['a call failing for the missing token leaves that said', { ...initialStudioState, connection: { state: 'tokenless' } },
      { type: 'connection/statusFailed', error }, { ...initialStudioState, connection: { state: 'tokenless' } }],
    ['an export reports its steps', initialStudioState, { type: 'export/timed', timing },
      { ...initialStudioState, exportTiming: timing }],
    ['the next export starts afresh', { ...initialStudioState, exportTiming: timing }, { type: 'export/timed', timing: null },
      initialStudioState],
    ['the engine reports its state', initialStudioState, { type: 'playback/changed', playback: engineState },
      { ...initialStudioState, playback: engineState, live: { ...initialStudioState.live, engineSettled: true } }],
    ['the engine plays a note audition to a known end', initialStudioState, { type: 'playback/changed', playback: auditioning },
      { ...initialStudioState, playback: auditioning, live: { ...initialStudioState.live, engineSettled: true, previewPlaying: true, previewEndsAt: 5000 } }],
  ];
  it.each(cases)('%s', (_name, before, action, after) => {
    expect(studioReducer(before, action)).toEqual(after);
  });

  it('returns the same state for an action it does not know', () => {
    expect(studioReducer(initialStudioState, { type: 'elsewhere' } as unknown as StudioAction)).toBe(initialStudioState);
  });
});
