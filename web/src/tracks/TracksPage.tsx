// The "Tracks" workspace: every track of the session on one song timeline, each with a header
// (name, status, mute, solo, level) and a lane with its clip, a channel strip for the selected
// track, and dialogs for adding tracks and for a track's full settings.
import { useId, useState, type ReactNode } from 'react';
import type { Peak } from '../correction/roll/view';
import { VocalWaveform } from '../correction/roll/VocalWaveform';
import type { SongMarker } from '../domain/audio';
import { formatClock } from '../domain/format';
import type { LoopRange } from '../domain/session';
import { Button, Icon, Modal } from '../ui';
import { panText } from '../domain/harmony';
import { rulerTicks } from './ruler';
import { SettingsDialogContext } from './TrackControls';
import { TrackLane } from './TrackLane';
import { TrackMonitor, type TrackMix } from './TrackMonitor';

export interface TrackRow {
  id: string;
  kind: 'vocal' | 'instrumental' | 'harmony';
  label: string;
  peaks: readonly Peak[];
  available: boolean;
  audible?: boolean;
  detail: string;
  start: number;
  width: number;
  info?: ReactNode;
  problem?: string | null;
  mix?: TrackMix;
  pan?: { value: number; onChange: (pan: number) => void };
  header: ReactNode;
}

interface TracksPageProps {
  rows: readonly TrackRow[];
  footer?: ReactNode;
  duration: number;
  markers: readonly SongMarker[];
  position: number;
  playing: boolean;
  currentPosition?: () => number;
  loop: LoopRange | null;
  onSeek?: (seconds: number) => void;
  summary: string;
  actions?: ReactNode;
  onEffects?: (rowId: string) => void;
}

const KIND_ORDER = { vocal: 0, instrumental: 1, harmony: 2 } as const;

/** Vocals first, then the instrumental, then the rest, each group in the given order. */
export function orderRows<T extends { kind: TrackRow['kind'] }>(rows: readonly T[]): T[] {
  return rows
    .map((row, index) => ({ row, index }))
    .sort((a, b) => KIND_ORDER[a.row.kind] - KIND_ORDER[b.row.kind] || a.index - b.index)
    .map(({ row }) => row);
}

function clock(seconds: number): string {
  return formatClock(seconds, { millis: false });
}

function TracksRuler({ duration, markers, onSeek }: { duration: number; markers: readonly SongMarker[]; onSeek?: (seconds: number) => void }) {
  const sorted = [...markers].sort((a, b) => a.seconds - b.seconds);
  return (
    <div className="tracks-ruler">
      {rulerTicks(duration).map((t) => (
        <span key={t} className="tracks-tick mono" style={{ left: `${(t / duration) * 100}%` }}>
          {clock(t)}
        </span>
      ))}
      {sorted.map((marker, index) => {
        const end = sorted[index + 1]?.seconds ?? duration;
        return (
          <button
            key={marker.id}
            type="button"
            className="tracks-marker"
            title={marker.label}
            disabled={onSeek === undefined}
            style={{ left: `${(marker.seconds / duration) * 100}%`, width: `${((end - marker.seconds) / duration) * 100}%` }}
            onClick={() => onSeek?.(marker.seconds)}
          >
            {marker.label || 'Marker'}
          </button>
        );
      })}
    </div>
  );
}

export function TracksPage(props: TracksPageProps) {
  const { rows, footer, duration, markers, position, playing, currentPosition, loop, onSeek, summary, actions, onEffects } = props;
  const [density, setDensity] = useState<'comfortable' | 'compact'>('comfortable');
  const [selectedId, setSelectedId] = useState('vocal');
  const [dialog, setDialog] = useState<'add' | 'settings' | null>(null);
  const titleId = useId();
  const positionId = useId();
  const panId = useId();
  const ordered = orderRows(rows);
  const selected = rows.find((row) => row.id === selectedId) ?? rows[0] ?? null;
  const hasSong = duration > 0;

  return (
    <div className="tracks-page" data-density={density}>
      <header className="tracks-head">
        <h2>Tracks</h2>
        <span className="tracks-count chip" title={summary}>
          {rows.length}
        </span>
        <div className="segmented" role="group" aria-label="Track density">
          {(['comfortable', 'compact'] as const).map((value) => (
            <Button key={value} variant="ghost" aria-pressed={density === value} onClick={() => setDensity(value)}>
              {value === 'comfortable' ? 'Comfortable' : 'Compact'}
            </Button>
          ))}
        </div>
        {actions}
        {footer === undefined ? null : (
          <Button icon="import" onClick={() => setDialog('add')}>
            + Add track
          </Button>
        )}
      </header>
      <div className="tracks-grid">
        <div className="tracks-gutter faint">Track / level</div>
        {hasSong ? <TracksRuler duration={duration} markers={markers} onSeek={onSeek} /> : <div />}
        {ordered.map((row, index) => {
          const isSelected = selected?.id === row.id;
          const audible = row.audible ?? true;
          return (
            <div key={row.id} className="tracks-row" data-kind={row.kind} data-selected={isSelected ? '' : undefined} data-audible={String(audible)}>
              <div className="tracks-header" style={{ gridRow: index + 2, gridColumn: 1 }}>
                {row.mix !== undefined && row.available ? (
                  <>
                    <div className="tracks-header-title">
                      <button
                        type="button"
                        className="tracks-select mono"
                        aria-label={`Select ${row.label}`}
                        aria-pressed={isSelected}
                        onClick={() => setSelectedId(row.id)}
                      >
                        {String(index + 1).padStart(2, '0')}
                      </button>
                      <span className="track-tile" aria-hidden="true">
                        <Icon name={row.kind === 'instrumental' ? 'notes' : 'wave'} size={14} />
                      </span>
                      <span className="tracks-label">
                        <b>{row.label}</b>
                        <span className="tracks-detail faint">{row.detail || row.kind}</span>
                      </span>
                      {row.info}
                    </div>
                    {row.problem ? (
                      <p className="tracks-problem">
                        <Icon name="warning" size={12} /> {row.problem}
                      </p>
                    ) : null}
                    <TrackMonitor name={row.label} mix={row.mix} />
                    <Button
                      variant="ghost"
                      icon="settings"
                      aria-label={`${row.label} settings`}
                      onClick={() => {
                        setSelectedId(row.id);
                        setDialog('settings');
                      }}
                    />
                  </>
                ) : (
                  row.header
                )}
              </div>
              <TrackLane
                row={index + 2}
                label={row.label}
                kind={row.kind}
                peaks={row.peaks}
                available={row.available}
                audible={audible}
                selected={isSelected}
                start={row.start}
                width={row.width}
              />
            </div>
          );
        })}
        {hasSong && rows.length > 0 ? (
          <div className="tracks-timeline" style={{ gridColumn: 2, gridRow: `2 / span ${ordered.length}` }}>
            <VocalWaveform
              peaks={[]}
              duration={duration}
              viewStart={0}
              span={duration}
              position={position}
              playing={playing}
              currentPosition={currentPosition}
              loopRange={loop}
              enabled={onSeek !== undefined}
              onSeek={(seconds) => onSeek?.(seconds)}
              onPan={() => {}}
              seekLabel="Song seek"
              label="Song timeline"
            />
          </div>
        ) : null}
      </div>
      {hasSong ? (
        <div className="tracks-position">
          <span className="mono">{clock(position)}</span>
          <label className="sr-only" htmlFor={positionId}>
            Song position
          </label>
          <input
            id={positionId}
            type="range"
            min={0}
            max={duration}
            step={0.1}
            value={Math.min(Math.max(0, position), duration)}
            disabled={onSeek === undefined}
            onChange={(event) => onSeek?.(Number(event.currentTarget.value))}
          />
          <span className="mono">{clock(duration)}</span>
        </div>
      ) : null}
      {selected === null ? null : (
        <section className="tracks-strip" aria-label="Selected track">
          <span className="faint">Selected track</span> <b>{selected.label}</b>
          {selected.mix === undefined ? null : <TrackMonitor name={`Selected ${selected.label}`} mix={selected.mix} />}
          {selected.pan === undefined ? null : (
            <div className="tracks-pan">
              <label htmlFor={panId}>Pan </label>
              <output className="mono">{panText(Math.round(selected.pan.value * 100))}</output>
              <input
                id={panId}
                type="range"
                min={-1}
                max={1}
                step={0.05}
                aria-label={`${selected.label} pan`}
                title="Double-click to centre"
                value={selected.pan.value}
                onChange={(event) => selected.pan!.onChange(Number(event.currentTarget.value))}
                onDoubleClick={() => selected.pan!.onChange(0)}
              />
            </div>
          )}
          <Button onClick={() => setDialog('settings')}>Track settings</Button>
          {onEffects === undefined ? null : (
            <Button icon="chain" onClick={() => onEffects(selected.id)}>
              Effects
            </Button>
          )}
        </section>
      )}
      {selected !== null && selected.mix !== undefined && selected.available && dialog === null ? (
        // The selected track's panel stays at hand below the strip, as in the settings dialog.
        <div className="tracks-selected-panel">{selected.header}</div>
      ) : null}
      {footer === undefined || dialog !== null ? null : <div className="tracks-footer">{footer}</div>}
      {dialog === null ? null : (
        <Modal labelledBy={titleId} className="tracks-dialog studio-focus" onClose={() => setDialog(null)}>
          <div className="panel-body">
            <div className="tracks-dialog-head">
              <h2 id={titleId}>{dialog === 'add' ? 'Add tracks & harmonies' : `${selected?.label ?? 'Track'} settings`}</h2>
              <Button variant="ghost" icon="cancel" aria-label="Close track controls" onClick={() => setDialog(null)} />
            </div>
            <SettingsDialogContext.Provider value>{dialog === 'add' ? footer : selected?.header}</SettingsDialogContext.Provider>
          </div>
        </Modal>
      )}
    </div>
  );
}
