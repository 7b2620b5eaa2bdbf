// Status displays: progress, confidence, chips, alerts and the output level meter.
import type { HTMLAttributes, ReactNode } from 'react';
import { cx } from './classNames';
import { Icon, type IconName } from './Icon';

const clamp01 = (value: number) => Math.min(Math.max(value, 0), 1);
const wholePercent = (value: number) => Math.round(clamp01(value) * 100);

interface ProgressBarProps extends HTMLAttributes<HTMLDivElement> {
  /** 0 to 1, or null while the amount is unknown. */
  value: number | null;
  label: string;
  detail?: ReactNode;
}

export function ProgressBar({ value, label, detail, className, ...rest }: ProgressBarProps) {
  const percent = value === null ? null : wholePercent(value);
  return (
    <div
      className={cx('progress', className)}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
      {...rest}
    >
      <div className="progress-head">
        <span className="progress-label">{label}</span>
        <span className="progress-detail mono">{detail ?? (percent === null ? '' : `${percent}%`)}</span>
      </div>
      <div className="progress-track">
        {value === null ? (
          <div className="progress-fill" data-indeterminate="true" />
        ) : (
          <div className="progress-fill" style={{ width: `${clamp01(value) * 100}%` }} />
        )}
      </div>
    </div>
  );
}

type ConfidenceLevel = 'high' | 'mid' | 'low';

function confidenceLevel(value: number): ConfidenceLevel {
  if (value >= 0.75) return 'high';
  if (value >= 0.45) return 'mid';
  return 'low';
}

interface ConfidenceBarProps extends HTMLAttributes<HTMLDivElement> {
  value: number;
  label?: string;
}

export function ConfidenceBar({ value, label = 'Confidence', className, ...rest }: ConfidenceBarProps) {
  const level = confidenceLevel(value);
  const text = `${wholePercent(value)}%`;
  return (
    <div
      className={cx('conf', className)}
      data-level={level}
      role="img"
      aria-label={`${label} ${text}, ${level}`}
      {...rest}
    >
      <div className="conf-track">
        <div className="conf-fill" style={{ width: `${clamp01(value) * 100}%` }} />
      </div>
      <span className="conf-text mono">{text}</span>
    </div>
  );
}

export type ChipTone = 'neutral' | 'ok' | 'warn' | 'danger' | 'busy';

interface ChipProps extends HTMLAttributes<HTMLSpanElement> {
  tone?: ChipTone;
}

export function Chip({ tone = 'neutral', className, children, ...rest }: ChipProps) {
  return (
    <span className={cx('chip', className)} data-tone={tone} {...rest}>
      <span className="chip-dot" aria-hidden="true" />
      {children}
    </span>
  );
}

type AlertTone = 'info' | 'warn' | 'danger';

interface AlertProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  tone: AlertTone;
  title?: ReactNode;
  icon?: IconName;
}

const ALERT_ICONS: Record<AlertTone, IconName> = { danger: 'error', warn: 'warning', info: 'info' };

export function Alert({ tone, title, icon, className, children, ...rest }: AlertProps) {
  return (
    <div className={cx('alert', className)} data-tone={tone} role={tone === 'danger' ? 'alert' : 'note'} {...rest}>
      <Icon name={icon ?? ALERT_ICONS[tone]} className="alert-icon" />
      <div className="alert-body">
        {title === undefined ? null : <div className="alert-title">{title}</div>}
        <div className="alert-text">{children}</div>
      </div>
    </div>
  );
}

type MeterZone = 'ok' | 'hot' | 'peak';

/** The zone of the segment that covers `share` of the scale. */
function meterZone(share: number): MeterZone {
  if (share > 0.94) return 'peak';
  if (share > 0.78) return 'hot';
  return 'ok';
}

interface LevelMeterProps extends HTMLAttributes<HTMLDivElement> {
  left: number | null;
  right?: number | null;
  segments?: number;
}

/** A two-row output meter; a missing right channel shows the left one (mono). */
export function LevelMeter({ left, right = null, segments = 18, className, ...rest }: LevelMeterProps) {
  const rightValue = right ?? left;
  const label =
    left === null
      ? 'Output level meter, inactive'
      : `Output level L ${wholePercent(left)}%, R ${wholePercent(rightValue ?? 0)}%`;
  const row = (name: string, value: number | null) => (
    <div className="level-row" key={name}>
      <span className="level-name mono">{name}</span>
      <span className="level-segments">
        {Array.from({ length: segments }, (_, index) => {
          const share = (index + 1) / segments;
          return (
            <span
              key={index}
              className="level-seg"
              data-zone={meterZone(share)}
              data-lit={String(value !== null && value >= share)}
            />
          );
        })}
      </span>
    </div>
  );
  return (
    <div className={cx('level-meter', className)} role="img" aria-label={label} data-active={String(left !== null)} {...rest}>
      {row('L', left)}
      {row('R', left === null ? null : rightValue)}
    </div>
  );
}
