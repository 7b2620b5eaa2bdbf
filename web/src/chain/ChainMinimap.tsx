// A small overview of the whole chain drawing beside the stage, with the visible part outlined; a
// press or drag moves the stage there, and with focus the arrow keys pan it.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { allSlots, layoutChain, type PluginChain } from '../domain/chain';
import { Tip } from '../ui';
import { cx } from '../ui/classNames';
import { centreScroll, readStage, visibleBox } from './minimapView';

const MAP_HEIGHT = 88;

interface ChainMinimapProps {
  chain: PluginChain;
  zoom: number;
  /** The scrolling element that holds the canvas. */
  stage: HTMLElement | null;
  selectedSlotId?: string;
}

/** Follows the stage's scroll position and size. */
function useStageView(stage: HTMLElement | null) {
  const [view, setView] = useState(() => (stage === null ? null : readStage(stage)));
  useEffect(() => {
    if (stage === null) {
      setView(null);
      return;
    }
    const update = () => setView(readStage(stage));
    update();
    stage.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    observer?.observe(stage);
    return () => {
      stage.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
      observer?.disconnect();
    };
  }, [stage]);
  return view;
}

export function ChainMinimap({ chain, zoom, stage, selectedSlotId }: ChainMinimapProps) {
  const layout = layoutChain(chain);
  const view = useStageView(stage);
  const map = useRef<SVGSVGElement>(null);
  const dragging = useRef(false);
  const slots = new Map(allSlots(chain).map((slot) => [slot.id, slot]));
  // The canvas's zoom and content change the stage's scroll size without a scroll event.
  const box = stage === null || view === null ? null : visibleBox(layout, readStage(stage), zoom);

  const scrollTo = (left: number, top: number) => {
    if (stage === null) return;
    stage.scrollLeft = left;
    stage.scrollTop = top;
  };

  const navigate = (event: PointerEvent) => {
    const rect = map.current?.getBoundingClientRect();
    if (stage === null || rect === undefined || rect.width <= 0 || rect.height <= 0) return;
    const point = {
      x: ((event.clientX - rect.left) / rect.width) * layout.width,
      y: ((event.clientY - rect.top) / rect.height) * layout.height,
    };
    const target = centreScroll(point, layout, readStage(stage), zoom);
    scrollTo(target.left, target.top);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    // The map's keys are its own: none reaches the workspace's shortcuts.
    event.stopPropagation();
    if (stage === null) return;
    const { scrollLeft: left, scrollTop: top, clientWidth: width, clientHeight: height } = stage;
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [left - width / 2, top],
      ArrowRight: [left + width / 2, top],
      ArrowUp: [left, top - height / 2],
      ArrowDown: [left, top + height / 2],
      Home: [0, 0],
      End: [stage.scrollWidth, stage.scrollHeight],
    };
    const move = moves[event.key];
    if (move === undefined) return;
    event.preventDefault();
    scrollTo(move[0], move[1]);
  };

  return (
    <div className="chain-minimap">
      <div className="chain-minimap-head">
        <span>Chain overview</span>
        <Tip label="About chain overview" align="end">
          Click or drag to navigate. The outlined box shows the visible area. Focus the map and use arrow keys to pan, or
          Home and End to jump.
        </Tip>
      </div>
      <svg
        ref={map}
        className="chain-minimap-map"
        viewBox={`0 0 ${layout.width} ${layout.height}`}
        width={(MAP_HEIGHT * layout.width) / layout.height}
        height={MAP_HEIGHT}
        tabIndex={0}
        role="group"
        aria-label="Chain overview navigation. Click or drag to navigate, or use arrow keys, Home and End."
        onKeyDown={onKeyDown}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          map.current?.focus();
          dragging.current = true;
          map.current?.setPointerCapture?.(event.pointerId);
          navigate(event);
        }}
        onPointerMove={(event) => {
          if (dragging.current) navigate(event);
        }}
        onPointerUp={() => (dragging.current = false)}
        onPointerCancel={() => (dragging.current = false)}
      >
        {layout.wires.map((wire) => (
          <path key={wire.key} className={cx('mini-wire', wire.dashed && 'is-dashed')} d={wire.path} />
        ))}
        {[layout.source, layout.output].map((terminal, index) => (
          <rect key={index} className="mini-terminal" x={terminal.x} y={terminal.y} width={terminal.w} height={terminal.h} rx={10} />
        ))}
        {layout.cards.map((card) => {
          const slot = slots.get(card.slotId);
          if (slot === undefined) return null;
          return (
            <rect
              key={card.slotId}
              className={cx('mini-card', slot.bypass && 'is-bypassed', slot.id === selectedSlotId && 'is-selected')}
              data-category={slot.plugin.category}
              x={card.x}
              y={card.y}
              width={card.w}
              height={card.h}
              rx={10}
            />
          );
        })}
        {layout.lanes.map((row) =>
          row.ghost === null ? null : (
            <rect key={`ghost-${row.laneId}`} className="mini-ghost" x={row.ghost.x} y={row.ghost.y} width={row.ghost.w} height={row.ghost.h} rx={10} />
          ),
        )}
        {box === null ? null : <rect className="mini-view" x={box.x} y={box.y} width={box.w} height={box.h} />}
      </svg>
    </div>
  );
}
