// The tracks page: one row per track with its header panel, the summary and the footer.
import type { ReactNode } from 'react';
import type { TrackRowFacts } from '../domain/frame';

export interface TrackRow extends TrackRowFacts {
  levelText: string;
  /** A chip beside the name, such as the vocal's render state. */
  status?: ReactNode;
  header: ReactNode;
}

export function TracksPage({ rows, summary, footer }: { rows: readonly TrackRow[]; summary: string; footer: ReactNode }) {
  // The lead first, the instrumental last: the page orders rows for display itself.
  const ordered = [...rows.filter((row) => row.kind !== 'instrumental'), ...rows.filter((row) => row.kind === 'instrumental')];
  return (
    <div className="tracks-page">
      <p className="tracks-summary faint">{summary}</p>
      <ul className="track-rows" aria-label="Tracks">
        {ordered.map((row) => (
          <li key={row.id} className="track-row" data-kind={row.kind} data-available={String(row.available)}>
            <div className="track-row-head">
              <b>{row.label}</b>
              <span className="faint">{row.detail}</span>
              <span className="mono faint">{row.levelText}</span>
              {row.status}
            </div>
            {row.header}
          </li>
        ))}
      </ul>
      <footer className="tracks-footer">{footer}</footer>
    </div>
  );
}
