// The export's progress record: when it started, its steps, and when each ended.
import type { ExportTiming, TimingStep } from '../../domain/export/timing';

export type { ExportTiming, TimingStep };

export function startTiming(now: number): ExportTiming {
  return { startedAt: now, steps: [] };
}

function finishSteps(steps: readonly TimingStep[], now: number): TimingStep[] {
  return steps.map((step) => (step.finishedAt === undefined ? { ...step, finishedAt: now } : step));
}

/** A new step; the unfinished ones end at the same instant. */
export function startStep(timing: ExportTiming, label: string, now: number): ExportTiming {
  return { ...timing, steps: [...finishSteps(timing.steps, now), { label, startedAt: now }] };
}

export function finishTiming(timing: ExportTiming, now: number): ExportTiming {
  return { ...timing, finishedAt: now, steps: finishSteps(timing.steps, now) };
}

/** m:ss.t of a duration in milliseconds. */
export function clockText(milliseconds: number): string {
  const tenths = Math.floor(Math.max(0, milliseconds) / 100);
  const seconds = Math.floor(tenths / 10) % 60;
  return `${Math.floor(tenths / 600)}:${String(seconds).padStart(2, '0')}.${tenths % 10}`;
}

export function totalLabel(timing: ExportTiming, failed: boolean): string {
  if (timing.finishedAt === undefined) return 'Elapsed';
  return failed ? 'Stopped after' : 'Total export time';
}

export function stepLabel(label: string): string {
  return label.endsWith('…') ? label.slice(0, -1) : label;
}
