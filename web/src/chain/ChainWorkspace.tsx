// The plug-in chain workspace: every chain the mix runs, with where its audio comes from and goes.
import type { ChainTrackFacts } from '../domain/frame';

export function ChainWorkspace({ tracks, request }: { tracks: readonly ChainTrackFacts[]; request: string }) {
  return (
    <div className="chain-workspace">
      <ul className="chain-tracks" aria-label="Chains">
        {tracks.map((track) => (
          <li
            key={track.key}
            className="chain-track panel"
            data-colour={track.colour}
            data-flows={String(track.flows)}
            aria-current={track.key === request ? 'true' : undefined}
          >
            <b>{track.label}</b>
            <span>
              {track.source.title} · <span className="faint">{track.source.detail}</span>
            </span>
            <span>
              {track.output.title} · <span className="faint">{track.output.detail}</span>
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}
