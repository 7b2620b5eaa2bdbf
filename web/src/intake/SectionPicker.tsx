// "Sings in": one toggle per song section; a section switched off lands in the voice's off list.
import type { SongMarker } from '../domain/audio';
import { sectionsFromMarkers, timeText } from '../domain/song/markers';

export function SectionPicker({ markers, off, name, empty, disabled = false, onChange }: {
  markers: readonly SongMarker[];
  /** Ids of the sections in which the voice is silent. */
  off: readonly string[];
  name: string;
  /** Shown instead when there are no sections. */
  empty: string;
  disabled?: boolean;
  onChange: (off: string[]) => void;
}) {
  const sections = sectionsFromMarkers(markers);
  if (sections.length === 0) return <p className="control-hint">{empty}</p>;
  const silent = new Set(off);
  return (
    <div className="field section-picker">
      <span className="field-label">Sings in</span>
      <div className="btn-row" role="group" aria-label={`Sections ${name} sings in`}>
        {sections.map((section) => {
          const sings = !silent.has(section.id);
          return (
            <button
              key={section.id}
              type="button"
              className="chip section-toggle"
              aria-pressed={sings}
              disabled={disabled}
              title={`${sings ? 'Sings' : 'Silent'} from ${timeText(section.seconds, false)}`}
              onClick={() => onChange(sings ? [...off, section.id] : off.filter((id) => id !== section.id))}
            >
              {section.label}
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** The summary of the lead's sections disclosure. */
export function sectionsSummary(markers: readonly SongMarker[], off: readonly string[]): string {
  const sections = sectionsFromMarkers(markers);
  if (sections.length === 0) return 'Sections';
  const on = sections.filter((section) => !off.includes(section.id)).length;
  return on === sections.length ? 'Sings in every section' : `Sings in ${on} of ${sections.length} sections`;
}
