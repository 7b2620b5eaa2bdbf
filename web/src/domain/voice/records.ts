// Voice conversion's records as the back end sends and takes them: a model's status, the hints
// that key a job's regions, and a job's progress.

export interface RvcStatus {
  modelKey: string;
  modelName: string;
}

export interface RegionHints {
  layoutKey: string;
  markers: number[];
  chords: number[];
  guides: number[];
  notes: [number, number][];
}

/** The worker's region counts; a job answered from the job cache also carries cacheHit. */
export interface RvcProgress {
  done: number;
  total: number;
  reused: number;
  rendered: number;
  silent: number;
  cacheHit?: boolean;
}
