// The minimap's arithmetic: the part of the drawing the stage shows, and where to scroll the stage
// so a point of the drawing lies in its middle. Sizes are in layout units unless named otherwise.
import type { Box } from '../domain/chain';

/** What the minimap reads of the scrolling stage, in screen pixels. */
export interface StageView {
  scrollLeft: number;
  scrollTop: number;
  clientWidth: number;
  clientHeight: number;
  scrollWidth: number;
  scrollHeight: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), Math.max(low, high));

export function visibleBox(layout: { width: number; height: number }, stage: StageView, zoom: number): Box {
  const w = Math.min(layout.width, stage.clientWidth / zoom);
  const h = Math.min(layout.height, stage.clientHeight / zoom);
  return {
    x: clamp(stage.scrollLeft / zoom, 0, layout.width - w),
    y: clamp(stage.scrollTop / zoom, 0, layout.height - h),
    w,
    h,
  };
}

/**
 * The scroll position that centres a layout point (clamped into the layout) on the stage. It never
 * goes past either end, so a press beyond the drawing stops at the stage's edge.
 */
export function centreScroll(
  point: { x: number; y: number },
  layout: { width: number; height: number },
  stage: StageView,
  zoom: number,
): { left: number; top: number } {
  const x = clamp(point.x, 0, layout.width);
  const y = clamp(point.y, 0, layout.height);
  return {
    left: clamp(x * zoom - stage.clientWidth / 2, 0, stage.scrollWidth - stage.clientWidth),
    top: clamp(y * zoom - stage.clientHeight / 2, 0, stage.scrollHeight - stage.clientHeight),
  };
}

export function readStage(stage: HTMLElement): StageView {
  const { scrollLeft, scrollTop, clientWidth, clientHeight, scrollWidth, scrollHeight } = stage;
  return { scrollLeft, scrollTop, clientWidth, clientHeight, scrollWidth, scrollHeight };
}
