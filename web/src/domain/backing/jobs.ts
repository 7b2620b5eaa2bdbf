// What the backing's background jobs report: its load error, the alignment being listened to, the
// alignment, key and beat-grid analyses and the chord detection run. The song-state service reports
// it with the page's other live parts; the tracks and the roll read it.
import type { AlignmentResult } from './alignment';
import type { BackingKeyResult } from './backingKey';
import type { BeatGrid } from './beatGrid';
import type { AlignmentPreview } from './preview';

export type JobStatus = 'idle' | 'detecting' | 'done' | 'error' | 'cancelled';

export interface BackingJobs {
  /** Why the last chosen instrumental could not be read. */
  readonly backingError: string | null;
  readonly preview: AlignmentPreview | null;
  readonly alignment: { readonly status: JobStatus; readonly result: AlignmentResult | null };
  readonly backingKey: { readonly status: JobStatus; readonly result: BackingKeyResult | null };
  readonly beats: { readonly grid: BeatGrid | null; readonly detecting: boolean };
  readonly chords: 'idle' | 'detecting' | 'error';
}

export const initialBackingJobs: BackingJobs = Object.freeze<BackingJobs>({
  backingError: null,
  preview: null,
  alignment: { status: 'idle', result: null },
  backingKey: { status: 'idle', result: null },
  beats: { grid: null, detecting: false },
  chords: 'idle',
});
