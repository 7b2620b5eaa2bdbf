// The chain screens' icons: one per plug-in category and the canvas's own marks, drawn in 16 units
// with round strokes in the current text colour.

const DRAWINGS: Readonly<Record<string, readonly string[]>> = {
  tone: ['M2 11c2 0 2.5-6 4.5-6S9 11 11 11s2-3 3-3'],
  dynamics: ['M2 13h4l8-8', 'M2 5.5h3M2 9h2'],
  space: ['M8 8h.01', 'M5.5 5.5a3.5 3.5 0 0 0 0 5', 'M10.5 5.5a3.5 3.5 0 0 1 0 5', 'M3.2 3.2a6.5 6.5 0 0 0 0 9.6', 'M12.8 3.2a6.5 6.5 0 0 1 0 9.6'],
  repair: ['M10.5 2.5a3 3 0 0 0-3.7 3.9L2.5 10.7l2.8 2.8 4.3-4.3a3 3 0 0 0 3.9-3.7l-1.9 1.9-1.9-.5-.5-1.9z'],
  voice: ['M6 2.5h4v6a2 2 0 0 1-4 0z', 'M3.5 8a4.5 4.5 0 0 0 9 0', 'M8 12.5v2'],
  suite: ['M2.5 2.5h4.5v4.5H2.5zM9 2.5h4.5v4.5H9zM2.5 9h4.5v4.5H2.5zM9 9h4.5v4.5H9z'],
  utility: ['M3 4.5h10M3 8h10M3 11.5h10', 'M5.5 3v3M10.5 6.5v3M7 10v3'],
  split: ['M1.5 8h4', 'M5.5 8c2 0 2.5-4.5 5-4.5h4M5.5 8c2 0 2.5 4.5 5 4.5h4', 'M12.5 1.5l2 2-2 2M12.5 10.5l2 2-2 2'],
  merge: ['M1.5 3.5h4c2.5 0 3 4.5 5 4.5M1.5 12.5h4c2.5 0 3-4.5 5-4.5h4', 'M12.5 6l2 2-2 2'],
  power: ['M8 2v5.5', 'M4.5 4.2a5 5 0 1 0 7 0'],
  plus: ['M8 3.5v9M3.5 8h9'],
  window: ['M2 3h12v10H2z', 'M2 6h12', 'M4 4.5h.01M6 4.5h.01'],
  source: ['M2 8h7.5M7 5l3 3-3 3', 'M11.5 2.5h2v11h-2'],
  output: ['M2.5 6h2.5l3.5-3v10L5 10H2.5z', 'M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9'],
  search: ['M7 2.5a4.5 4.5 0 1 0 0 9 4.5 4.5 0 0 0 0-9z', 'M10.3 10.3l3.5 3.5'],
};

export const CHAIN_ICON_NAMES: readonly string[] = Object.keys(DRAWINGS);

export function ChainIcon({ name, size = 16, className }: { name: string; size?: number; className?: string }) {
  const parts = DRAWINGS[name] ?? DRAWINGS.utility!;
  return (
    <svg
      className={className === undefined ? 'chain-icon' : `chain-icon ${className}`}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {parts.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
