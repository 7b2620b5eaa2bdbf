// The small pieces around the studio: the product mark, the theme choice and the preview notice.
import { useState } from 'react';
import { Button, Icon, Tip, type IconName } from '../ui';
import { applyTheme, readTheme, type Theme } from './theme';

export function AppLogo({ height = 14, className }: { height?: number; className?: string }) {
  return (
    <svg
      className={className}
      aria-hidden="true"
      viewBox="178 348 662 328"
      height={height}
      width={(height * 662) / 328}
    >
      <path
        d="M214 640C250 600 274 384 322 384C374 384 392 584 440 584C482 584 500 512 540 512H600"
        fill="none"
        stroke="var(--accent-strong)"
        strokeWidth={72}
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <rect x={560} y={452} width={280} height={120} rx={60} fill="var(--corrected)" />
    </svg>
  );
}

const THEME_BUTTONS: [Theme, string, IconName][] = [
  ['auto', 'Auto', 'monitor'],
  ['light', 'Light', 'sun'],
  ['dark', 'Dark', 'moon'],
];

export function ThemeToggle() {
  const [theme, setTheme] = useState<Theme>(readTheme);
  return (
    <div className="theme-toggle" role="group" aria-label="Appearance">
      <span className="ab-label">Theme</span>
      <div className="btn-group">
        {THEME_BUTTONS.map(([value, label, icon]) => (
          <Button
            key={value}
            icon={icon}
            aria-pressed={theme === value}
            onClick={() => {
              applyTheme(value);
              setTheme(value);
            }}
          >
            {label}
          </Button>
        ))}
      </div>
    </div>
  );
}

export function PreviewNotice({ available = false }: { available?: boolean }) {
  return (
    <aside className="notice" role="note" aria-label="Implementation status">
      <Icon name="warning" />
      <span>
        <b>Early preview.</b>{' '}
        {available
          ? 'Listen before keeping a correction · save a session to keep your work.'
          : 'Open the desktop app to work with audio.'}
      </span>
      {available ? (
        <Tip label="About this preview">
          Import, analyse, gently correct and compare A/B, then save a separate WAV. Pitch and key estimates are
          experimental, so always listen before keeping a correction. Save Session keeps your vocal, backing, corrected
          audio and editing settings together in one local file. Open Session restores them without analysing or
          rendering again.
        </Tip>
      ) : null}
    </aside>
  );
}
