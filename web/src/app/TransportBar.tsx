// The playback controls at the bottom of the studio. It holds only its popups' open state; every
// choice goes out through a callback.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { formatTime, transportKey, type Speed } from '../domain/frame';
import type { LoopRange } from '../domain/session';
import { Button, FloatingLayer, Icon, Slider, Tip, blocksShortcut } from '../ui';

interface TransportView {
  enabled: boolean;
  playing: boolean;
  source: 'original' | 'corrected';
  hasCorrected: boolean;
  positionSeconds: number;
  durationSeconds: number | null;
  loop: boolean;
}

export type { Speed };

interface TransportBarProps {
  view: TransportView;
  playReady?: boolean;
  speed?: Speed;
  onSpeed?: (speed: Speed) => void;
  metronome?: boolean;
  metronomeLevel?: number;
  onMetronome?: (on: boolean) => void;
  onMetronomeLevel?: (level: number) => void;
  onPlayPause?: () => void;
  onStop?: () => void;
  onRewind?: () => void;
  onSource?: (source: 'original' | 'corrected') => void;
  onLoop?: () => void;
  currentPosition?: () => number;
  loopRange?: LoopRange | null;
  onLoopRange?: (range: LoopRange) => void;
}

const SPEEDS: readonly [Speed, string][] = [
  [1, '1× Normal'],
  [0.75, '¾×'],
  [0.5, '½×'],
  [0.25, '¼×'],
];

function Popup({
  anchor, label, className, onClose, children,
}: { anchor: RefObject<HTMLButtonElement | null>; label: string; className: string; onClose: () => void; children: ReactNode }) {
  return (
    <FloatingLayer
      anchorRef={anchor}
      align="end"
      focus="first"
      dismissOnBlur
      keyboardNavigation
      aria-label={label}
      role="group"
      className={`toolbar-menu-content ${className} studio-focus`}
      onDismiss={onClose}
    >
      {children}
    </FloatingLayer>
  );
}

export function TransportBar(props: TransportBarProps) {
  const { view, playReady = true, speed = 1, metronome = false, metronomeLevel = 0.4, loopRange = null } = props;
  const { enabled } = view;
  const [speedOpen, setSpeedOpen] = useState(false);
  const [metronomeOpen, setMetronomeOpen] = useState(false);
  const [loopOpen, setLoopOpen] = useState(false);
  const position = useRef<HTMLSpanElement>(null);
  const speedButton = useRef<HTMLButtonElement>(null);
  const metronomeButton = useRef<HTMLButtonElement>(null);
  const loopButton = useRef<HTMLButtonElement>(null);
  const latest = useRef(props);
  latest.current = props;

  // A popup closes by itself once what it edits can no longer be used.
  const speedShown = speedOpen && enabled && props.onSpeed !== undefined;
  const metronomeShown = metronomeOpen && enabled;
  const loopShown = loopOpen && enabled && loopRange !== null && props.onLoopRange !== undefined;
  useEffect(() => {
    if (!speedShown) setSpeedOpen(false);
    if (!metronomeShown) setMetronomeOpen(false);
    if (!loopShown) setLoopOpen(false);
  }, [speedShown, metronomeShown, loopShown]);

  useLayoutEffect(() => {
    const element = position.current;
    if (element === null) return;
    const clock = props.currentPosition;
    if (!view.playing || clock === undefined) {
      element.textContent = formatTime(view.durationSeconds === null ? null : view.positionSeconds);
      return;
    }
    let frame = 0;
    const tick = () => {
      element.textContent = formatTime(clock());
      frame = requestAnimationFrame(tick);
    };
    tick();
    return () => cancelAnimationFrame(frame);
  });

  useEffect(() => {
    if (!enabled) return;
    const onKey = (event: KeyboardEvent) => {
      if (blocksShortcut(event)) return;
      const current = latest.current;
      const command = transportKey(event.key, current.view.hasCorrected);
      if (command === null) return;
      if (command === 'playPause') event.preventDefault();
      if (command === 'playPause') current.onPlayPause?.();
      else if (command === 'stop') current.onStop?.();
      else if (command === 'rewind') current.onRewind?.();
      else if (command === 'loop') current.onLoop?.();
      else current.onSource?.(command);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled]);

  const speedLabel = SPEEDS.find(([value]) => value === speed)?.[1] ?? '1× Normal';
  const duration = view.durationSeconds ?? 0;

  return (
    <div className="transport" role="region" aria-label="Transport">
      <div className="transport-buttons">
        <Button icon="rewind" aria-label="Return to start" title="Return to start (Home)" disabled={!enabled} onClick={props.onRewind} />
        <Button
          icon={view.playing ? 'pause' : 'play'}
          aria-label={view.playing ? 'Pause' : 'Play'}
          title="Play / pause (Space)"
          disabled={!enabled || !playReady}
          onClick={props.onPlayPause}
        />
        <Button icon="stop" aria-label="Stop" title="Stop (Return)" disabled={!enabled} onClick={props.onStop} />
      </div>
      <div
        className="time-display mono"
        role="timer"
        aria-label="Playback position"
        data-empty={String(view.durationSeconds === null)}
      >
        <span ref={position} />
        <span className="sep" aria-hidden="true">/</span>
        <span className="total">{formatTime(view.durationSeconds)}</span>
      </div>
      <div className="ab btn-group" role="group" aria-label="Listen to">
        <span className="sr-only">Listen</span>
        <Button
          aria-label="A Original"
          title="Original (A)"
          aria-pressed={view.source === 'original'}
          disabled={!enabled}
          onClick={() => props.onSource?.('original')}
        >
          <span className="ab-key" aria-hidden="true">A</span>
        </Button>
        <Button
          aria-label="B Corrected"
          title="Corrected (B)"
          aria-pressed={view.source === 'corrected'}
          disabled={!enabled || !view.hasCorrected}
          onClick={() => props.onSource?.('corrected')}
        >
          <span className="ab-key" aria-hidden="true">B</span>
        </Button>
      </div>
      <div className="transport-right">
        {props.onSpeed === undefined ? null : (
          <div className="playback-speed">
            <Button
              ref={speedButton}
              icon="speed"
              aria-label="Playback speed"
              title={`Playback speed · ${speedLabel}`}
              aria-expanded={speedShown}
              disabled={!enabled}
              onClick={() => setSpeedOpen((open) => !open)}
              onKeyDown={(event) => {
                if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
                  event.preventDefault();
                  setSpeedOpen(true);
                }
              }}
            />
            {speedShown ? (
              <Popup anchor={speedButton} label="Playback speed options" className="playback-speed-popup" onClose={() => setSpeedOpen(false)}>
                {SPEEDS.map(([value, label]) => (
                  <Button
                    key={value}
                    variant="ghost"
                    className="menu-item"
                    aria-pressed={value === speed}
                    onClick={() => {
                      props.onSpeed?.(value);
                      setSpeedOpen(false);
                    }}
                  >
                    <span className="menu-item-label">{label}</span>
                    {value === speed ? <Icon name="check" /> : null}
                  </Button>
                ))}
                <Tip label="About playback speed">
                  Slow playback lowers pitch. Vocal, backing and metronome stay together. Edits and export stay at normal
                  speed.
                </Tip>
              </Popup>
            ) : null}
          </div>
        )}
        {props.onMetronome === undefined ? null : (
          <div className="metronome-controls btn-group" role="group" aria-label="Metronome controls">
            <Button
              icon="metronome"
              aria-label="Metronome"
              title="Metronome · Click follows the beat grid; not included in export"
              aria-pressed={metronome}
              disabled={!enabled}
              onClick={() => props.onMetronome?.(!metronome)}
            />
            {props.onMetronomeLevel === undefined ? null : (
              <Button
                ref={metronomeButton}
                icon="chevron-down"
                className="metronome-volume-button"
                aria-label="Metronome volume"
                title="Metronome volume"
                aria-expanded={metronomeShown}
                disabled={!enabled}
                onClick={() => setMetronomeOpen((open) => !open)}
              />
            )}
            {metronomeShown ? (
              <Popup anchor={metronomeButton} label="Metronome volume controls" className="metronome-volume-popup" onClose={() => setMetronomeOpen(false)}>
                <Slider
                  id="metronome-volume"
                  label="Metronome volume"
                  min={0}
                  max={1}
                  step={0.05}
                  value={metronomeLevel}
                  format={(value) => `${Math.round(value * 100)}%`}
                  onChange={(value) => props.onMetronomeLevel?.(value)}
                />
              </Popup>
            ) : null}
          </div>
        )}
        <div className="loop-controls btn-group" role="group" aria-label="Loop controls">
          <Button
            icon="loop"
            aria-label="Loop passage"
            title="Loop passage (L)"
            aria-pressed={view.loop}
            disabled={!enabled}
            onClick={props.onLoop}
          />
          {props.onLoopRange === undefined ? null : (
            <Button
              ref={loopButton}
              icon="chevron-down"
              className="loop-range-button"
              aria-label="Loop range"
              title="Loop range"
              aria-expanded={loopShown}
              disabled={!enabled || loopRange === null}
              onClick={() => setLoopOpen((open) => !open)}
            />
          )}
          {loopShown && loopRange !== null ? (
            <Popup anchor={loopButton} label="Loop range controls" className="loop-range-popup" onClose={() => setLoopOpen(false)}>
              <div className="loop-range">
                <SecondsField
                  label="From (s)"
                  min={0}
                  max={Math.max(0, loopRange.endSeconds - 0.05)}
                  value={loopRange.startSeconds}
                  accepts={(value) => value >= 0 && value < loopRange.endSeconds - 0.01}
                  onValue={(value) => props.onLoopRange?.({ ...loopRange, startSeconds: value })}
                />
                <SecondsField
                  label="To (s)"
                  min={loopRange.startSeconds + 0.05}
                  max={duration}
                  value={loopRange.endSeconds}
                  accepts={(value) => value > loopRange.startSeconds + 0.01 && value <= duration}
                  onValue={(value) => props.onLoopRange?.({ ...loopRange, endSeconds: value })}
                />
              </div>
            </Popup>
          ) : null}
        </div>
      </div>
    </div>
  );
}

// A loop bound in seconds: an empty or out-of-range entry is ignored while the user types, so the
// loop never takes a half-typed value.
function SecondsField(props: {
  label: string;
  min: number;
  max: number;
  value: number;
  accepts: (value: number) => boolean;
  onValue: (value: number) => void;
}) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <input
        className="num-input"
        type="number"
        step={0.01}
        min={props.min}
        max={props.max}
        value={props.value}
        onChange={(event) => {
          const value = Number(event.currentTarget.value);
          if (event.currentTarget.value !== '' && Number.isFinite(value) && props.accepts(value)) props.onValue(value);
        }}
      />
    </label>
  );
}
