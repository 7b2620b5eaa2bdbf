// The split into the dry path and the lanes, and the merge that sums them again.
import type { Point } from '../domain/chain';
import { ChainIcon } from './ChainIcon';

export function ChainNode({ kind, centre, size }: { kind: 'split' | 'merge'; centre: Point; size: number }) {
  const announced = kind === 'split' ? 'Split into parallel lanes' : 'Merge parallel lanes';
  return (
    <div
      className="chain-node"
      data-kind={kind}
      role="img"
      aria-label={announced}
      title={announced}
      style={{ left: centre.x - size / 2, top: centre.y - size / 2, width: size, height: size }}
    >
      <ChainIcon name={kind} />
      <span className="chain-node-label" aria-hidden="true">
        {kind === 'split' ? 'Split' : 'Merge'}
      </span>
    </div>
  );
}
