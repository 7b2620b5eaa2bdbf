// A titled, collapsible section of an inspector; whether it is open is remembered per title.
import { useId, useState, type ReactNode } from 'react';
import { Icon } from './Icon';
import { Reveal } from './Reveal';
import { Tip, aboutLabel } from './Tip';

export const SECTIONS_OPEN_KEY = 'varelune.sectionsOpen';

/** The stored states; anything unreadable reads as none stored. */
function readSectionsOpen(): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(SECTIONS_OPEN_KEY) ?? '{}');
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function writeSectionOpen(title: string, open: boolean): void {
  try {
    localStorage.setItem(SECTIONS_OPEN_KEY, JSON.stringify({ ...readSectionsOpen(), [title]: open }));
  } catch {
    // The section still toggles; it just starts from its default next time.
  }
}

export function InspectorSection({
  title, description, help, action, children, className = '', id, collapsible, defaultOpen = true,
}: {
  title: string;
  description?: ReactNode;
  help?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
  className?: string;
  id?: string;
  collapsible?: boolean;
  defaultOpen?: boolean;
}) {
  const generated = useId();
  const sectionId = id ?? `inspector-${generated.replace(/[^A-Za-z0-9_-]/g, '')}`;
  const bodyId = `${sectionId}-body`;
  const headingId = `${sectionId}-heading`;
  const canCollapse = collapsible ?? !className.split(/\s+/).includes('inspector-subsection');
  const [open, setOpen] = useState(() => {
    const stored = readSectionsOpen()[title];
    return typeof stored === 'boolean' ? stored : defaultOpen;
  });
  const shown = !canCollapse || open;
  const body = (
    <div className="inspector-section-body" id={bodyId}>
      {description === undefined ? null : <p className="inspector-note">{description}</p>}
      {children}
    </div>
  );
  return (
    <section
      id={sectionId}
      className={`inspector-section ${className}`.trim()}
      aria-labelledby={headingId}
      data-open={String(shown)}
    >
      <div className="inspector-section-heading">
        <div className="inspector-section-title">
          <h3 id={headingId}>
            {canCollapse ? (
              <button
                type="button"
                className="inspector-section-toggle"
                aria-expanded={shown}
                aria-controls={bodyId}
                onClick={() => {
                  setOpen(!open);
                  writeSectionOpen(title, !open);
                }}
              >
                <Icon name="chevron-down" size={12} />
                {title}
              </button>
            ) : (
              title
            )}
          </h3>
          {help === undefined ? null : <Tip label={aboutLabel(title)}>{help}</Tip>}
        </div>
        {action === undefined ? null : <div className="inspector-section-action">{action}</div>}
      </div>
      {canCollapse ? <Reveal open={shown}>{body}</Reveal> : body}
    </section>
  );
}
