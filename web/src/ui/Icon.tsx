// The icon set: 16-unit drawings stroked with the current text colour (1.5 units, round caps and
// joins); parts marked filled are filled with it instead.
import type { SVGAttributes } from 'react';

interface Part {
  d: string;
  filled?: true;
}

function circle(cx: number, cy: number, r: number): string {
  return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
}

function rect(x: number, y: number, w: number, h: number, r = 0): string {
  if (r === 0) return `M${x} ${y}h${w}v${h}h${-w}z`;
  return (
    `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}` +
    `h${-(w - 2 * r)}a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}z`
  );
}

const line = (d: string): Part => ({ d });
const fill = (d: string): Part => ({ d, filled: true });
const CORNERS = 'M2 5V2h3M11 2h3v3M14 11v3h-3M5 14H2v-3';
const TRAY = 'M2.5 10.5v3h11v-3';

const DRAWINGS = {
  play: [fill('M5 3.4v9.2a.8.8 0 0 0 1.2.7l7.1-4.6a.8.8 0 0 0 0-1.4L6.2 2.7A.8.8 0 0 0 5 3.4z')],
  pause: [fill(rect(3.75, 3, 3, 10, 1)), fill(rect(9.25, 3, 3, 10, 1))],
  stop: [fill(rect(3.5, 3.5, 9, 9, 1.5))],
  rewind: [
    fill(rect(2.5, 3.5, 2, 9, 0.75)),
    fill('M13 3.8v8.4a.7.7 0 0 1-1.1.6L6 8.6a.7.7 0 0 1 0-1.2l5.9-4.2a.7.7 0 0 1 1.1.6z'),
  ],
  loop: [line('M2.75 8V6.5a2 2 0 0 1 2-2h8M11 2.5l2 2-2 2'), line('M13.25 8v1.5a2 2 0 0 1-2 2h-8M5 13.5l-2-2 2-2')],
  speed: [line('M2.5 11.5a5.5 5.5 0 1 1 11 0'), line('M8 11.5l3-4'), fill(circle(8, 11.5, 1.4))],
  clock: [line(circle(8, 8, 6.25)), line('M8 4.5V8l2.5 1.5')],
  beats: [line('M4 6v8M8 4v10M12 7v7'), line('M2.5 2.5h3M6.5 2.5h3M10.5 2.5h3')],
  playhead: [fill('M4.5 2h7L8 6z'), line('M8 6v8.5')],
  follow: [fill('M2.5 2h5L5 5z'), line('M5 5v9'), line('M8.5 9.5h5M11.5 7.5l2 2-2 2')],
  metronome: [line('M5.75 2h4.5L13 14H3z'), line('M8 11.5l3.5-6.5'), line('M5 11.5h6')],
  marker: [line('M8 14.5s4.75-4.5 4.75-8.25a4.75 4.75 0 0 0-9.5 0C3.25 10 8 14.5 8 14.5z'), line(circle(8, 6.25, 1.6))],
  tuning: [line('M1.5 8c1.4-3 2.8-3 4.2 0s2.8 3 4.2 0'), fill(rect(11.5, 4.5, 3, 7, 0.75))],
  wave: [line('M2 6.5v3M4.5 4.5v7M7 2.5v11M9.5 5v6M12 3.5v9M14.5 6.5v3')],
  notes: [
    line(rect(2, 2.5, 12, 11, 1)),
    line('M6 13.5V9M10 13.5V9'),
    fill(rect(4.75, 2.5, 2.5, 6.5, 0.5)),
    fill(rect(8.75, 2.5, 2.5, 6.5, 0.5)),
  ],
  chain: [
    line('M1.5 8h3.5c2 0 2-4 4-4h4M5 8c2 0 2 4 4 4h4'),
    line('M11.5 2.25L13.25 4 11.5 5.75M11.5 10.25L13.25 12l-1.75 1.75'),
  ],
  mix: [
    line('M4 2.5v11M8 2.5v11M12 2.5v11'),
    fill(rect(2.5, 8.5, 3, 2.5, 0.75)),
    fill(rect(6.5, 4, 3, 2.5, 0.75)),
    fill(rect(10.5, 10, 3, 2.5, 0.75)),
  ],
  file: [line('M3.5 1.75h5.75l3.25 3.25v9.25h-9z'), line('M9 1.75v3.5h3.5'), line('M6 12v-2M8 12V8.5M10 12v-1.25')],
  import: [line('M8 2v8M5 7l3 3 3-3'), line(TRAY)],
  export: [line('M8 10V2M5 5l3-3 3 3'), line(TRAY)],
  save: [line('M2.5 2.5h8.5l2.5 2.5v8.5h-11z'), line('M5 2.5v3h5v-3M5 13.5v-4h6v4')],
  folder: [line('M1.75 4v8.75h12.5v-7.5H8L6.5 3.25H1.75z')],
  settings: [
    line(circle(8, 8, 2.25)),
    line(circle(8, 8, 4.5)),
    line('M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4'),
  ],
  view: [line('M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z'), line(circle(8, 8, 2))],
  undo: [line('M5.5 3L2.5 6l3 3'), line('M2.5 6h7a3.75 3.75 0 0 1 0 7.5H7')],
  redo: [line('M10.5 3l3 3-3 3'), line('M13.5 6h-7a3.75 3.75 0 0 0 0 7.5H9')],
  'zoom-in': [line(circle(7, 7, 4.75)), line('M10.5 10.5l3.5 3.5'), line('M4.75 7h4.5M7 4.75v4.5')],
  'zoom-out': [line(circle(7, 7, 4.75)), line('M10.5 10.5l3.5 3.5'), line('M4.75 7h4.5')],
  'fit-pitch': [line(CORNERS), line('M8 4.5v7M6.5 6L8 4.5 9.5 6M6.5 10L8 11.5 9.5 10')],
  fit: [line(CORNERS), line('M4.5 8h7M6 6.5L4.5 8 6 9.5M10 6.5l1.5 1.5L10 9.5')],
  select: [line('M3 2.5l3.5 10 1.75-4.25L12.5 6.5z'), line('M8.25 8.25l4.25 4.25')],
  check: [line('M3 8.5l3 3 7-7')],
  cancel: [line('M4 4l8 8M12 4l-8 8')],
  info: [line(circle(8, 8, 6.25)), line('M8 7.25v4'), fill(circle(8, 4.9, 0.9))],
  warning: [line('M8 2.25l6.25 11H1.75z'), line('M8 6.5v3'), fill(circle(8, 11.4, 0.85))],
  error: [line(circle(8, 8, 6.25)), line('M5.75 5.75l4.5 4.5M10.25 5.75l-4.5 4.5')],
  spinner: [line('M8 2a6 6 0 0 1 6 6')],
  'chevron-down': [line('M4 6l4 4 4-4')],
  more: [fill(circle(3.5, 8, 1.3)), fill(circle(8, 8, 1.3)), fill(circle(12.5, 8, 1.3))],
  'arrow-left': [line('M13 8H3M7 4L3 8l4 4')],
  'arrow-right': [line('M3 8h10M9 4l4 4-4 4')],
  'arrow-up': [line('M8 13V3M4 7l4-4 4 4')],
  'arrow-down': [line('M8 3v10M4 9l4 4 4-4')],
  monitor: [line(rect(1.75, 2.5, 12.5, 8.5, 1)), line('M8 11v2.5M5 13.5h6')],
  sun: [
    line(circle(8, 8, 2.75)),
    line('M8 1.25v1.5M8 13.25v1.5M1.25 8h1.5M13.25 8h1.5M3.2 3.2l1.1 1.1M11.7 11.7l1.1 1.1M3.2 12.8l1.1-1.1M11.7 4.3l1.1-1.1'),
  ],
  moon: [line('M13.5 9.75A5.75 5.75 0 1 1 6.25 2.5a4.5 4.5 0 0 0 7.25 7.25z')],
  // Plug-in categories and the chain canvas's marks.
  tone: [line('M2 11c2 0 2.5-6 4.5-6S9 11 11 11s2-3 3-3')],
  dynamics: [line('M2 13h4l8-8'), line('M2 5.5h3M2 9h2')],
  space: [
    fill(circle(8, 8, 1)),
    line('M5.5 5.5a3.5 3.5 0 0 0 0 5M10.5 5.5a3.5 3.5 0 0 1 0 5'),
    line('M3.2 3.2a6.5 6.5 0 0 0 0 9.6M12.8 3.2a6.5 6.5 0 0 1 0 9.6'),
  ],
  repair: [line('M10.5 2.5a3 3 0 0 0-3.7 3.9L2.5 10.7l2.8 2.8 4.3-4.3a3 3 0 0 0 3.9-3.7l-1.9 1.9-1.9-.5-.5-1.9z')],
  voice: [line(rect(6, 2.5, 4, 8, 2)), line('M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5v2')],
  suite: [line('M2.5 2.5h4.5v4.5H2.5zM9 2.5h4.5v4.5H9zM2.5 9h4.5v4.5H2.5zM9 9h4.5v4.5H9z')],
  utility: [line('M3 4.5h10M3 8h10M3 11.5h10'), line('M5.5 3v3M10.5 6.5v3M7 10v3')],
  split: [line('M1.5 8h4c2 0 2.5-4.5 5-4.5h4M5.5 8c2 0 2.5 4.5 5 4.5h4'), line('M12.5 1.5l2 2-2 2M12.5 10.5l2 2-2 2')],
  merge: [line('M1.5 3.5h4c2.5 0 3 4.5 5 4.5M1.5 12.5h4c2.5 0 3-4.5 5-4.5h4'), line('M12.5 6l2 2-2 2')],
  power: [line('M8 2v5.5'), line('M4.5 4.2a5 5 0 1 0 7 0')],
  plus: [line('M8 3.5v9M3.5 8h9')],
  window: [line(rect(2, 3, 12, 10, 1)), line('M2 6h12')],
  source: [line('M2 8h7.5M7 5l3 3-3 3'), line('M11.5 2.5h2v11h-2')],
  output: [line('M2.5 6h2.5l3.5-3v10L5 10H2.5z'), line('M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.5a6 6 0 0 1 0 9')],
  search: [line(circle(7, 7, 4.5)), line('M10.3 10.3l3.5 3.5')],
} satisfies Record<string, readonly Part[]>;

/** The names of the set: a name outside it is a type error wherever a caller writes one. */
export type IconName = keyof typeof DRAWINGS;

export const ICON_NAMES = Object.keys(DRAWINGS) as readonly IconName[];

interface IconProps extends Omit<SVGAttributes<SVGSVGElement>, 'name'> {
  name: IconName;
  size?: number;
  className?: string;
  title?: string;
}

/** The named drawing; a name outside the set (from untyped data) draws nothing. Decorative unless titled. */
export function Icon({ name, size = 16, className, title, ...rest }: IconProps) {
  const parts: readonly Part[] = Object.hasOwn(DRAWINGS, name) ? DRAWINGS[name] : [];
  const label = title === undefined ? { 'aria-hidden': true } : { role: 'img', 'aria-label': title };
  return (
    <svg
      className={className === undefined ? 'icon' : `icon ${className}`}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      focusable="false"
      data-icon={name}
      {...label}
      {...rest}
    >
      {title === undefined ? null : <title>{title}</title>}
      {parts.map((part, index) =>
        part.filled ? <path key={index} d={part.d} fill="currentColor" stroke="none" /> : <path key={index} d={part.d} />,
      )}
    </svg>
  );
}
