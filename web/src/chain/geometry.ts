// Placing layout boxes on the canvas, and the motion preference its animations follow.
import { useEffect, useState, type CSSProperties } from 'react';
import type { Box } from '../domain/chain';
import { prefersReducedMotion } from '../ui';
import { watchReducedMotion } from '../ui/motion';

export function boxStyle(box: Box): CSSProperties {
  return { left: box.x, top: box.y, width: box.w, height: box.h };
}

/** Whether the system asks for reduced motion, following changes while mounted. */
export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(prefersReducedMotion);
  useEffect(() => watchReducedMotion(setReduced), []);
  return reduced;
}
