// Vibrato reduction and limit, for the whole recording or for the selected notes.
import { useState } from 'react';
import type { VibratoControl } from '../domain/audio';
import { Reveal, Slider, Toggle } from '../ui';

const DEFAULT_LIMIT_CENTS = 50;

export function NoteVibratoControls({
  id, value, enabled, onChange, individual = false,
}: {
  id: string;
  value: VibratoControl;
  enabled: boolean;
  onChange: (value: VibratoControl, group?: string) => void;
  individual?: boolean;
}) {
  // The slider keeps the last limit while the limit is off, so it does not jump when shown again.
  const [remembered, setRemembered] = useState(value.limitCents ?? DEFAULT_LIMIT_CENTS);
  const shownLimit = value.limitCents ?? remembered;
  if (value.limitCents !== null && value.limitCents !== remembered) setRemembered(value.limitCents);
  const reduction = Math.round(value.reduction * 100);
  return (
    <div className="vibrato-controls inspector-fields" role="group" aria-label={individual ? 'Note vibrato' : 'Vibrato'}>
      <Slider
        id={`${id}-reduction`}
        label={individual ? 'Extra reduction' : 'Vibrato reduction'}
        value={reduction}
        min={0}
        max={100}
        format={(amount) => (amount === 0 ? '0% · As sung' : `${amount}% less`)}
        hint={
          individual
            ? 'Adds to the overall vibrato reduction for this note only.'
            : 'Reduces detected repeating vibrato; smaller values keep more expression.'
        }
        disabled={!enabled}
        onChange={(amount) => onChange({ ...value, reduction: amount / 100 }, `${id}-reduction`)}
      />
      <Toggle
        id={`${id}-limit`}
        label={individual ? 'Limit note vibrato' : 'Limit wide vibrato'}
        checked={value.limitCents !== null}
        disabled={!enabled}
        onChange={(on) => onChange({ ...value, limitCents: on ? DEFAULT_LIMIT_CENTS : null })}
      />
      <Reveal open={value.limitCents !== null} gap={12}>
        <Slider
          id={`${id}-cents`}
          label="Vibrato limit"
          value={shownLimit}
          min={10}
          max={200}
          step={5}
          format={(cents) => `±${cents} cents`}
          hint="Target distance either side of the moving note centre. Smaller swings are kept; gentle fades may exceed this target at edges."
          disabled={!enabled || value.limitCents === null}
          onChange={(cents) => onChange({ ...value, limitCents: cents }, `${id}-limit`)}
        />
      </Reveal>
    </div>
  );
}
