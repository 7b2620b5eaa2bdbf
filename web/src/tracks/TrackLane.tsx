// One track's lane on the song timeline: its clip at its start offset with the waveform inside.
import { memo } from 'react';
import { waveformPath, type Peak } from '../correction/roll/view';

interface TrackLaneProps {
  /** The page grid's row. */
  row: number;
  label: string;
  kind: string;
  peaks: readonly Peak[];
  available: boolean;
  audible: boolean;
  selected: boolean;
  start: number;
  width: number;
}

export const TrackLane = memo(function TrackLane({ row, label, kind, peaks, available, audible, selected, start, width }: TrackLaneProps) {
  const shown = available && width > 0;
  return (
    <div className="track-lane" data-kind={kind} data-selected={selected ? '' : undefined} style={{ gridRow: row, gridColumn: 2 }}>
      <div className="track-lane-zero" aria-hidden="true" />
      {shown ? (
        <div
          className="track-clip"
          data-audible={audible ? undefined : 'false'}
          style={{ left: `${start * 100}%`, width: `${width * 100}%` }}
          data-start={start}
          data-width={width}
        >
          <span className="track-clip-label">{label}</span>
          <svg
            className="track-clip-wave"
            role="img"
            aria-label={peaks.length > 0 ? `${label} waveform` : `Preparing ${label} waveform`}
            viewBox={`0 0 ${Math.max(1, peaks.length)} 40`}
            preserveAspectRatio="none"
          >
            {peaks.length > 0 ? <path d={waveformPath(peaks)} /> : null}
          </svg>
        </div>
      ) : (
        <span className="sr-only">{`No ${label} audio`}</span>
      )}
    </div>
  );
});
