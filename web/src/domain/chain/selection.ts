// What the chain screen has selected, and its zoom steps.
import type { InsertTarget } from './records';

export type ChainSelection =
  | { kind: 'slot'; id: string }
  /** A lane, or the dry path with a null id. */
  | { kind: 'lane'; id: string | null }
  | { kind: 'insert'; target: InsertTarget }
  | undefined;

export const ZOOM_STEPS = [0.6, 0.8, 1] as const;
