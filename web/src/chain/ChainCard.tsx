// One plug-in on the canvas. The whole card selects its slot; the power and window buttons sit
// above that surface so a click on them does not also select.
import { categoryLabel, formatDb, slotSummary, wetText, type Box, type PluginSlot } from '../domain/chain';
import { Tip } from '../ui';
import { cx } from '../ui/classNames';
import { ChainIcon } from './ChainIcon';
import { boxStyle } from './geometry';

/** Latency shorter than this rounds to 0.0 ms and is not worth a badge. */
const SHOWN_LATENCY_MS = 0.05;

interface ChainCardProps {
  slot: PluginSlot;
  box: Box;
  latencyMs: number;
  /** The lane's colour, or undefined on the main row and the dry path. */
  color?: string;
  muted: boolean;
  selected: boolean;
  onSelect: () => void;
  onToggleBypass: () => void;
  onOpenEditor: () => void;
}

export function ChainCard({ slot, box, latencyMs, color, muted, selected, onSelect, onToggleBypass, onOpenEditor }: ChainCardProps) {
  const { name, vendor, category } = slot.plugin;
  const line = [slot.preset, wetText(slot), slot.outputDb === 0 ? null : formatDb(slot.outputDb)].filter(
    (part): part is string => part !== undefined && part !== null && part !== '',
  );
  return (
    <div
      className={cx('chain-card', slot.bypass && 'is-bypassed', muted && 'is-muted', selected && 'is-selected')}
      data-slot={slot.id}
      data-category={category}
      data-color={color ?? 'main'}
      style={boxStyle(box)}
    >
      <button
        type="button"
        className="chain-card-hit"
        aria-label={`${name}, ${categoryLabel(category)}${slot.bypass ? ', bypassed' : ''}`}
        aria-pressed={selected}
        onClick={onSelect}
      />
      <span className="chain-port chain-port-in" aria-hidden="true" />
      <span className="chain-port chain-port-out" aria-hidden="true" />
      <ChainIcon name={category} size={64} className="chain-card-emblem" />
      <div className="chain-card-head">
        <ChainIcon name={category} />
        <span className="chain-card-name" title={`${name} · ${vendor}`}>
          {name}
        </span>
        <button
          type="button"
          className="chain-card-power"
          aria-pressed={!slot.bypass}
          aria-label={`${slot.bypass ? 'Enable' : 'Bypass'} ${name}`}
          title={slot.bypass ? 'Bypassed · click to enable' : 'Active · click to bypass'}
          onClick={onToggleBypass}
        >
          <ChainIcon name="power" size={14} />
        </button>
      </div>
      <div className="chain-card-line" title={slot.preset}>
        {line.join(' · ')}
      </div>
      <div className="chain-card-foot">
        {slot.bypass ? <span className="chain-badge">Bypassed</span> : null}
        {slot.sidechain === true ? (
          <span className="chain-badge" title="Sidechain input is fed from another track">
            SC
          </span>
        ) : null}
        {latencyMs >= SHOWN_LATENCY_MS ? (
          <span className="chain-badge chain-latency" title="Latency, compensated across the chain">
            {latencyMs.toFixed(1)} ms
          </span>
        ) : null}
        <span className="chain-card-actions">
          <Tip label={`About ${name}`}>
            <p>{slotSummary(slot)}</p>
            <p>{slot.state === undefined ? 'Using plugin defaults.' : 'Plugin settings are saved in this session.'}</p>
          </Tip>
          <button
            type="button"
            className="chain-card-window"
            aria-label={`Open ${name} window`}
            title="Open plugin window"
            onClick={onOpenEditor}
          >
            <ChainIcon name="window" size={14} />
          </button>
        </span>
      </div>
    </div>
  );
}
