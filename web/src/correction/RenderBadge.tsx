// One chip telling whether a vocal's corrected render matches its settings.
import type { RenderView } from '../domain/session';
import { Chip, type ChipTone } from '../ui';

export function renderBadge(render: RenderView): { text: string; tone: ChipTone } {
  switch (render.kind) {
    case 'none':
      return { text: 'Not applied', tone: 'neutral' };
    case 'rendering':
      return { text: 'Rendering', tone: 'busy' };
    case 'current':
      return { text: 'Current', tone: 'ok' };
    case 'stale':
      if (render.issue?.kind === 'failed') return { text: 'Render failed', tone: 'danger' };
      if (render.issue?.kind === 'cancelled') return { text: 'Cancelled', tone: 'warn' };
      return { text: 'Out of date', tone: 'warn' };
    case 'cancelled':
      return { text: 'Cancelled', tone: 'warn' };
    case 'error':
      return { text: 'Render failed', tone: 'danger' };
  }
}

export function RenderBadge({ render }: { render: RenderView }) {
  const { text, tone } = renderBadge(render);
  return (
    <Chip tone={tone} className="render-badge">
      {text}
    </Chip>
  );
}
