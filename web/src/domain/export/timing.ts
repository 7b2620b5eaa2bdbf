// The export's progress record as the page keeps it: when it started, its steps, and when each
// ended. The running export reports it; the export dialog shows the last one.

export interface TimingStep {
  label: string;
  startedAt: number;
  finishedAt?: number;
}

export interface ExportTiming {
  startedAt: number;
  finishedAt?: number;
  steps: TimingStep[];
}

export type ExportTimingAction = { type: 'export/timed'; timing: ExportTiming | null };

export function exportTimingReducer(state: ExportTiming | null, action: ExportTimingAction): ExportTiming | null {
  return action.type === 'export/timed' ? action.timing : state;
}
