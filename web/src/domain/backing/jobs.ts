// What the backing's background jobs report: its load error, the alignment being listened to, the
// alignment, key and beat-grid analyses and the chord detection run. The song-state service writes
// it; the tracks and the roll read it.
import { patched } from '../patch';
import type { AlignmentResult } from './alignment';
import type { BackingKeyResult } from './backingKey';
import type { BeatGrid } from './beatGrid';
import type { AlignmentPreview } from './preview';

export type AlignmentStatus = 'idle' | 'detecting' | 'done' | 'error' | 'cancelled';

export interface BackingJobs {
  /** Why the last chosen instrumental could not be read. */
  readonly backingError: string | null;
  readonly preview: AlignmentPreview | null;
  readonly alignment: { readonly status: AlignmentStatus; readonly result: AlignmentResult | null };
  readonly backingKey: { readonly status: 'idle' | 'detecting' | 'done' | 'error'; readonly result: BackingKeyResult | null };
  readonly beats: { readonly grid: BeatGrid | null; readonly detecting: boolean };
  readonly chords: 'idle' | 'detecting' | 'error';
}

export type BackingJobsAction = { type: 'backingJobs/reported'; jobs: Partial<BackingJobs> };

export const initialBackingJobs: BackingJobs = Object.freeze<BackingJobs>({
  backingError: null,
  preview: null,
  alignment: { status: 'idle', result: null },
  backingKey: { status: 'idle', result: null },
  beats: { grid: null, detecting: false },
  chords: 'idle',
});

export function backingJobsReducer(state: BackingJobs, action: BackingJobsAction): BackingJobs {
  return action.type === 'backingJobs/reported' ? patched(state, action.jobs) : state;
}
