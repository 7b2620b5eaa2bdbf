// "Sings in": one switch per song section; a section switched off lands in the voice's off list.
import type { SongMarker } from '../domain/audio';
import { SONG_START_SECTION } from '../domain/harmony';

export interface SectionPickerProps {
  markers: readonly SongMarker[];
  offSections: readonly string[];
  name: string;
  emptyText: string;
  disabled?: boolean;
  onChange: (offSections: string[]) => void;
}

export function SectionPicker({ markers, offSections, name, emptyText, disabled = false, onChange }: SectionPickerProps) {
  if (markers.length === 0) return <p className="control-hint">{emptyText}</p>;
  const sections = [
    { id: SONG_START_SECTION, label: 'Song start' },
    ...[...markers].sort((a, b) => a.seconds - b.seconds).map((marker) => ({ id: marker.id, label: marker.label })),
  ];
  const off = new Set(offSections);
  return (
    <fieldset className="section-picker" disabled={disabled}>
      <legend>Sings in</legend>
      {sections.map((section) => (
        <label key={section.id} className="section-choice">
          <input
            type="checkbox"
            checked={!off.has(section.id)}
            aria-label={`${name} sings in ${section.label}`}
            onChange={(event) => {
              const next = new Set(off);
              if (event.currentTarget.checked) next.delete(section.id);
              else next.add(section.id);
              onChange(sections.map((entry) => entry.id).filter((id) => next.has(id)).concat(
                offSections.filter((id) => !sections.some((entry) => entry.id === id)),
              ));
            }}
          />
          {section.label}
        </label>
      ))}
    </fieldset>
  );
}
