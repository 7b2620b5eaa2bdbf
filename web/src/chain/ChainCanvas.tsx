// The chain drawn as a signal flow from Input to Output. Geometry comes from the chain model's
// layout; the canvas only decides what each place shows and reports clicks: it never edits a chain.
import { useEffect, useRef, type CSSProperties } from 'react';
import {
  CHAIN_LAYOUT,
  LANE_PRESETS,
  allSlots,
  formatDb,
  insertLabel,
  layoutChain,
  pathAudible,
  sameInsertTarget,
  type ChainSelection,
  type InsertTarget,
  type LanePresetId,
  type LaneRef,
  type PluginChain,
  type PluginLane,
  type Wire,
} from '../domain/chain';
import { cx } from '../ui/classNames';
import { ChainCard } from './ChainCard';
import { ChainIcon } from './ChainIcon';
import { ChainNode } from './ChainNode';
import { ChainTerminal, type TerminalText } from './ChainTerminal';
import { boxStyle, useReducedMotion } from './geometry';

const DEFAULT_RATE = 48000;

export interface ChainCanvasProps {
  chain: PluginChain;
  source: TerminalText;
  output: TerminalText;
  selection: ChainSelection;
  /** Slot id to latency in samples, from the running chain's report. */
  latencies?: Readonly<Record<string, number>>;
  sampleRate?: number;
  /** Audio is passing through the chain right now. */
  flowing: boolean;
  zoom?: number;
  /** The whole chain is bypassed: drawn faded. */
  bypassed?: boolean;
  onSelect: (selection: ChainSelection) => void;
  onToggleBypass: (slotId: string) => void;
  onOpenEditor: (slotId: string) => void;
  onToggleMute: (laneId: string | null) => void;
  onToggleSolo: (laneId: string) => void;
  onAddLane: (preset: LanePresetId) => void;
}

/** Whether a wire is heard: always outside the split, else when its path is. */
function wireLive(chain: PluginChain, wire: Wire): boolean {
  return wire.key.startsWith('pre-') || wire.key.startsWith('post-') || pathAudible(chain, wire.laneId);
}

function laneOf(chain: PluginChain, laneId: LaneRef): PluginLane | undefined {
  return laneId === null ? undefined : chain.lanes.find((lane) => lane.id === laneId);
}

/** The colour of a lane's parts; the main row and the dry path are "main", a lane that is gone "slate". */
function colorOf(chain: PluginChain, laneId: LaneRef): string {
  return laneId === null ? 'main' : (laneOf(chain, laneId)?.color ?? 'slate');
}

export function ChainCanvas(props: ChainCanvasProps) {
  const { chain, selection, flowing, zoom = 1, sampleRate = DEFAULT_RATE, latencies } = props;
  const layout = layoutChain(chain);
  const reducedMotion = useReducedMotion();
  const drawing = useRef<HTMLDivElement>(null);
  const selectedSlot = selection?.kind === 'slot' ? selection.id : null;
  const slots = new Map(allSlots(chain).map((slot) => [slot.id, slot]));

  useEffect(() => {
    if (selectedSlot === null) return;
    const cards = drawing.current?.querySelectorAll<HTMLElement>('[data-slot]') ?? [];
    const card = Array.from(cards).find((element) => element.dataset.slot === selectedSlot);
    if (card && typeof card.scrollIntoView === 'function') {
      card.scrollIntoView({ behavior: reducedMotion ? 'auto' : 'smooth', block: 'nearest', inline: 'nearest' });
    }
  }, [selectedSlot, reducedMotion]);

  const heard = (laneId: LaneRef) => pathAudible(chain, laneId);
  const selectInsert = (target: InsertTarget) =>
    props.onSelect(selection?.kind === 'insert' && sameInsertTarget(selection.target, target) ? undefined : { kind: 'insert', target });

  return (
    <div className="chain-canvas" style={{ width: layout.width * zoom, height: layout.height * zoom }}>
      <div
        ref={drawing}
        className={cx('chain-drawing', props.bypassed === true && 'is-bypassed')}
        style={{
          width: layout.width,
          height: layout.height,
          transform: zoom === 1 ? undefined : `scale(${zoom})`,
          transformOrigin: '0 0',
        }}
      >
        <svg className="chain-wires" width={layout.width} height={layout.height} aria-hidden="true">
          {layout.wires.map((wire) => {
            const live = wireLive(chain, wire);
            const dashed = wire.dashed || !live;
            return (
              <g key={wire.key} data-wire={wire.key} data-color={colorOf(chain, wire.laneId)}>
                <path className={cx('chain-wire', !live && 'is-muted', dashed && 'is-dashed')} d={wire.path} />
                {flowing && live && !dashed ? (
                  <path className={cx('chain-flow', !reducedMotion && 'is-moving')} d={wire.path} />
                ) : null}
              </g>
            );
          })}
        </svg>

        {chain.lanes.length > 0
          ? layout.lanes.map((row) =>
              row.labelBox === null ? null : (
                <LaneLabel
                  key={row.laneId ?? 'dry'}
                  lane={laneOf(chain, row.laneId)}
                  laneId={row.laneId}
                  color={colorOf(chain, row.laneId)}
                  heard={heard(row.laneId)}
                  muted={row.laneId === null ? chain.dry.mute : laneOf(chain, row.laneId)?.mute === true}
                  selected={selection?.kind === 'lane' && selection.id === row.laneId}
                  style={boxStyle(row.labelBox)}
                  onSelect={() => props.onSelect({ kind: 'lane', id: row.laneId })}
                  onToggleMute={() => props.onToggleMute(row.laneId)}
                  onToggleSolo={() => row.laneId !== null && props.onToggleSolo(row.laneId)}
                />
              ),
            )
          : null}

        <ChainTerminal kind="source" box={layout.source} text={props.source} />
        <ChainTerminal kind="output" box={layout.output} text={props.output} />
        {layout.split ? <ChainNode kind="split" centre={layout.split} size={CHAIN_LAYOUT.node} /> : null}
        {layout.merge ? <ChainNode kind="merge" centre={layout.merge} size={CHAIN_LAYOUT.node} /> : null}

        {layout.cards.map((card) => {
          const slot = slots.get(card.slotId);
          if (slot === undefined) return null;
          const outside = card.sequence.kind === 'pre' || card.sequence.kind === 'post';
          const samples = latencies !== undefined && Object.hasOwn(latencies, slot.id) ? latencies[slot.id]! : 0;
          return (
            <ChainCard
              key={slot.id}
              slot={slot}
              box={card}
              latencyMs={(samples / sampleRate) * 1000}
              color={card.laneId === null ? undefined : colorOf(chain, card.laneId)}
              muted={!outside && !heard(card.laneId)}
              selected={selectedSlot === slot.id}
              onSelect={() => props.onSelect({ kind: 'slot', id: slot.id })}
              onToggleBypass={() => props.onToggleBypass(slot.id)}
              onOpenEditor={() => props.onOpenEditor(slot.id)}
            />
          );
        })}

        {layout.lanes.map((row) =>
          row.ghost === null || row.laneId === null ? null : (
            <button
              key={`ghost-${row.laneId}`}
              type="button"
              className="chain-ghost"
              data-color={colorOf(chain, row.laneId)}
              style={boxStyle(row.ghost)}
              onClick={() => props.onSelect({ kind: 'insert', target: { sequence: { kind: 'lane', laneId: row.laneId! }, index: 0 } })}
            >
              <ChainIcon name="plus" />
              Add the first plugin
            </button>
          ),
        )}

        {layout.pills.map((pill) => {
          const lane = laneOf(chain, pill.laneId);
          const db = pill.role === 'send' ? (lane?.sendDb ?? 0) : lane !== undefined ? lane.returnDb : chain.dry.levelDb;
          const sections = lane?.sections;
          const bySection = sections !== undefined && sections.on && sections.levels.length > 0 && sections.target === pill.role;
          const text = formatDb(db);
          const tip =
            `${pill.role === 'send' ? 'Send' : 'Return'} level · ${pill.laneId === null ? 'Dry signal' : (lane?.name ?? 'Parallel lane')}` +
            (bySection ? ' · changes by song section' : '');
          return (
            <button
              key={`${pill.role}-${pill.laneId ?? 'dry'}`}
              type="button"
              className={cx('chain-pill', !heard(pill.laneId) && 'is-muted')}
              data-role={pill.role}
              data-color={colorOf(chain, pill.laneId)}
              style={boxStyle(pill)}
              title={tip}
              aria-label={tip}
              onClick={() => props.onSelect({ kind: 'lane', id: pill.laneId })}
            >
              <span className="chain-pill-label">{pill.role === 'send' ? 'Send' : lane !== undefined ? 'Return' : 'Level'}</span>
              <span className="chain-pill-value">
                {text.slice(0, -3)}
                <small> dB</small>
              </span>
              {bySection ? (
                <span className="chain-steps" role="img" aria-label="By section">
                  <i />
                  <i />
                  <i />
                </span>
              ) : null}
            </button>
          );
        })}

        {layout.inserts.map((point) => {
          const selected = selection?.kind === 'insert' && sameInsertTarget(selection.target, point.target);
          const sequence = point.target.sequence;
          return (
            <button
              key={`${sequence.kind}-${sequence.kind === 'lane' ? sequence.laneId : ''}-${point.target.index}`}
              type="button"
              className={cx('chain-insert', selected && 'is-selected', selected && !reducedMotion && 'is-pulsing')}
              data-color={colorOf(chain, point.laneId)}
              style={{ left: point.x, top: point.y }}
              aria-label={`Add plugin · ${insertLabel(chain, point.target)}`}
              title={`Add plugin · ${insertLabel(chain, point.target)}`}
              aria-pressed={selected}
              onClick={() => selectInsert(point.target)}
            >
              <ChainIcon name="plus" size={12} />
            </button>
          );
        })}

        <div className="chain-add-lane" style={boxStyle(layout.addLane)}>
          <span className="chain-add-lane-title">
            <ChainIcon name="split" />
            Add a parallel lane
          </span>
          {LANE_PRESETS.map((chip) => (
            <button key={chip.id} type="button" className="chain-chip" onClick={() => props.onAddLane(chip.id)}>
              {chip.name}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

interface LaneLabelProps {
  lane: PluginLane | undefined;
  laneId: LaneRef;
  color: string;
  heard: boolean;
  /** The path's own mute flag, shown on its M button. */
  muted: boolean;
  selected: boolean;
  style: CSSProperties;
  onSelect: () => void;
  onToggleMute: () => void;
  onToggleSolo: () => void;
}

function LaneLabel({ lane, laneId, color, heard, muted, selected, style, onSelect, onToggleMute, onToggleSolo }: LaneLabelProps) {
  const name = laneId === null ? 'Dry signal' : (lane?.name ?? 'Parallel lane');
  return (
    <div className={cx('chain-lane-label', !heard && 'is-muted', selected && 'is-selected')} data-color={color} style={style}>
      <button type="button" className="chain-lane-name" onClick={onSelect}>
        <span className="chain-dot" aria-hidden="true" />
        {name}
      </button>
      <LaneToggle
        text="M"
        tip="Mute"
        label={laneId === null ? 'Mute dry signal' : `Mute ${name}`}
        pressed={muted}
        onClick={onToggleMute}
      />
      {laneId === null ? null : (
        <LaneToggle text="S" tip="Solo" label={`Solo ${name}`} pressed={lane?.solo} onClick={onToggleSolo} />
      )}
    </div>
  );
}

function LaneToggle(props: { text: string; tip: string; label: string; pressed: boolean | undefined; onClick: () => void }) {
  return (
    <button
      type="button"
      className="chain-lane-toggle"
      title={props.tip}
      aria-label={props.label}
      aria-pressed={props.pressed === true}
      onClick={props.onClick}
    >
      {props.text}
    </button>
  );
}
