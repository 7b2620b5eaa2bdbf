export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Align = 'start' | 'end';
type Side = 'top' | 'bottom';

export interface Placement {
  left: number;
  top: number;
  side: Side;
}

const PLACEMENT_MARGIN = 8;

/**
 * Where a layer of `size` goes next to `anchor` inside `viewport`: below unless it fits only
 * above (or above has more room), lined up with the anchor's start or end edge, and clamped into
 * the viewport shrunk by the margin.
 */
export function placeFloating(
  anchor: Box,
  size: { width: number; height: number },
  viewport: Box,
  align: Align,
  gap: number,
): Placement {
  const areaLeft = viewport.left + PLACEMENT_MARGIN;
  const areaTop = viewport.top + PLACEMENT_MARGIN;
  const areaRight = viewport.left + viewport.width - PLACEMENT_MARGIN;
  const areaBottom = viewport.top + viewport.height - PLACEMENT_MARGIN;
  const anchorBottom = anchor.top + anchor.height;
  const below = areaBottom - anchorBottom - gap;
  const above = anchor.top - gap - areaTop;
  const side: Side = size.height <= below || below >= above ? 'bottom' : 'top';
  let top = side === 'bottom' ? anchorBottom + gap : anchor.top - gap - size.height;
  let left = align === 'start' ? anchor.left : anchor.left + anchor.width - size.width;
  // Right and bottom first, so a layer larger than the area keeps its start edge visible.
  left = Math.max(Math.min(left, areaRight - size.width), areaLeft);
  top = Math.max(Math.min(top, areaBottom - size.height), areaTop);
  return { left, top, side };
}

/** The visible part of the page, in the coordinates fixed elements use. */
export function visibleViewport(): Box {
  const visual = globalThis.visualViewport;
  if (visual) {
    return { left: visual.offsetLeft, top: visual.offsetTop, width: visual.width, height: visual.height };
  }
  return { left: 0, top: 0, width: innerWidth, height: innerHeight };
}
