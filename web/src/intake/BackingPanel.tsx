// The instrumental's panel on the tracks page: choose, replace or remove it, its level and timing,
// and the alignment suggestion.
import type { ReactNode } from 'react';
import { Alert, Button, Chip, NumberField, PanelHead, Slider } from '../ui';

const TIMING_LIMIT = 30;

export function BackingPanel({
  fileName, ready, error, enabled, offset, level, onChoose, onPathChoose, onRemove, onOffset, onLevel, children,
}: {
  fileName: string | null;
  ready: boolean;
  error: string | null;
  enabled: boolean;
  offset: number;
  level: number;
  onChoose?: () => void;
  onPathChoose: () => void;
  onRemove: () => void;
  onOffset: (offset: number) => void;
  onLevel: (level: number) => void;
  /** The alignment panel. */
  children?: ReactNode;
}) {
  const help =
    'Optional backing to hear the vocal in context. A/B switches the vocal while the instrumental keeps playing. Its timing and level affect listening and exports that include the instrumental.';
  const alert =
    error === null ? null : (
      <Alert tone="danger" title="Backing unavailable">
        {error}
      </Alert>
    );
  if (fileName === null) {
    return (
      <section className="panel backing-panel" aria-labelledby="backing-title">
        <PanelHead title="Instrumental" id="backing-title" help={help} />
        <div className="panel-body">
          <p>No instrumental loaded</p>
          <p className="faint">{enabled ? 'Optional · WAV, MP3 or M4A' : 'Optional · import a vocal first'}</p>
          {alert}
          <div className="btn-row">
            {onChoose === undefined ? null : (
              <Button disabled={!enabled} onClick={onChoose}>
                Choose instrumental…
              </Button>
            )}
            <Button disabled={!enabled} onClick={onPathChoose}>
              By path…
            </Button>
          </div>
          {children}
        </div>
      </section>
    );
  }
  return (
    <section className="panel backing-panel" aria-labelledby="backing-title">
      <PanelHead title="Instrumental" id="backing-title" help={help}>
        <Chip tone={ready ? 'ok' : 'neutral'}>{fileName}</Chip>
        {ready ? null : <Chip tone={error === null ? 'neutral' : 'danger'}>{error === null ? 'Preparing' : 'Unavailable'}</Chip>}
      </PanelHead>
      <div className="panel-body">
        {alert}
        <div className="btn-row">
          {onChoose === undefined ? null : (
            <Button disabled={!enabled} onClick={onChoose}>
              Replace…
            </Button>
          )}
          <Button disabled={!enabled} onClick={onPathChoose}>
            Replace by path…
          </Button>
          <Button disabled={!enabled} onClick={onRemove}>
            Remove
          </Button>
        </div>
        <Slider
          id="backing-level"
          label="Instrumental level"
          value={Math.round(level * 100)}
          min={0}
          max={100}
          format={(value) => `${value}%`}
          disabled={!enabled}
          onChange={(value) => onLevel(value / 100)}
        />
        <div className="field">
          <label className="field-label" htmlFor="backing-timing">
            Timing
          </label>
          <div className="btn-row">
            <NumberField
              id="backing-timing"
              value={offset}
              min={-TIMING_LIMIT}
              max={TIMING_LIMIT}
              step={0.01}
              disabled={!enabled}
              accept={(value) => Math.abs(value) <= TIMING_LIMIT}
              onValue={onOffset}
            />
            <span className="faint">s</span>
            <Button aria-label="Reset timing to 0 s" disabled={!enabled || offset === 0} onClick={() => onOffset(0)}>
              0
            </Button>
          </div>
          <p className="inspector-note">
            Seconds. Positive starts the instrumental later, negative earlier. Changing it pauses playback. Exports that include the
            instrumental use this timing.
          </p>
        </div>
        {children}
      </div>
    </section>
  );
}
