// The chain screens' icons: one per plug-in category and the canvas's own marks, from the kit's set.
import { Icon, type IconName } from '../ui';

export const CHAIN_ICON_NAMES = [
  'tone',
  'dynamics',
  'space',
  'repair',
  'voice',
  'suite',
  'utility',
  'split',
  'merge',
  'power',
  'plus',
  'window',
  'source',
  'output',
  'search',
] as const satisfies readonly IconName[];

const KNOWN: ReadonlySet<string> = new Set(CHAIN_ICON_NAMES);

const known = (name: string): name is (typeof CHAIN_ICON_NAMES)[number] => KNOWN.has(name);

/** A chain icon; a name outside the set draws the utility mark. */
export function ChainIcon({ name, size = 16, className }: { name: string; size?: number; className?: string }) {
  return (
    <Icon
      name={known(name) ? name : 'utility'}
      size={size}
      className={className === undefined ? 'chain-icon' : `chain-icon ${className}`}
    />
  );
}
