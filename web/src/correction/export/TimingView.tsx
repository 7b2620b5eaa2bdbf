// How long the export and each of its steps took, refreshed while it runs.
import { useEffect, useState } from 'react';
import { clockText, stepLabel, totalLabel, type ExportTiming } from './timing';

const TIMING_REFRESH_MS = 100;

export function TimingView({ timing, failed }: { timing: ExportTiming; failed: boolean }) {
  const running = timing.finishedAt === undefined;
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!running) return;
    const timer = window.setInterval(() => setNow(performance.now()), TIMING_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [running]);
  const end = (finishedAt: number | undefined) => finishedAt ?? now;
  const last = timing.steps.length - 1;
  return (
    <div className="export-timing">
      <p className="export-timing-total">
        {totalLabel(timing, failed)} <span className="mono">{clockText(end(timing.finishedAt) - timing.startedAt)}</span>
      </p>
      <ul className="export-steps" aria-label="Export steps">
        {timing.steps.map((step, index) => (
          <li key={index} data-active={step.finishedAt === undefined ? 'true' : undefined}>
            <span>
              {stepLabel(step.label)}
              {failed && index === last ? ' · failed' : ''}
            </span>{' '}
            <span className="mono">{clockText(end(step.finishedAt) - step.startedAt)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}
