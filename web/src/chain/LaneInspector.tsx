// The drawer's details of a parallel lane (name, colour, levels, song sections) or of the dry path.
import {
  LANE_COLORS,
  clampLaneName,
  formatDb,
  setSectionLevel,
  type LaneSections,
  type PluginChain,
  type PluginLane,
} from '../domain/chain';
import type { SongMarker } from '../domain/audio';
import { formatClock } from '../domain/format';
import { InspectorSection } from '../ui/InspectorSection';
import { Button, SelectField, Slider, Toggle } from '../ui';
import { cx } from '../ui/classNames';
import { ChainIcon } from './ChainIcon';

interface LaneInspectorProps {
  chain: PluginChain;
  /** The lane, or null for the dry path. */
  laneId: string | null;
  markers: readonly SongMarker[];
  onLane: (fields: Partial<PluginLane>) => void;
  onDry: (fields: Partial<PluginChain['dry']>) => void;
  onRemove: () => void;
}

const LEVELS_HELP = 'Send sets how much of the signal enters this lane. Return sets how loud it comes back at the merge.';

function levelSlider(id: string, label: string, value: number, onChange: (value: number) => void, disabled = false, suffix = '') {
  return (
    <Slider
      id={id}
      label={label}
      value={value}
      min={-60}
      max={6}
      step={0.5}
      disabled={disabled}
      format={(db) => formatDb(db) + suffix}
      onChange={onChange}
    />
  );
}

export function LaneInspector({ chain, laneId, markers, onLane, onDry, onRemove }: LaneInspectorProps) {
  if (laneId === null) {
    return (
      <div className="chain-inspector">
        <header className="chain-inspector-head" data-color="main">
          <ChainIcon name="split" />
          <div>
            <h3>Dry signal</h3>
            <p className="faint">The unprocessed path through the split</p>
          </div>
        </header>
        <InspectorSection
          title="Level"
          description="Turn the dry path down to hear more of the parallel lanes, or mute it for a fully wet blend."
        >
          {levelSlider('dry-level', 'Dry level', chain.dry.levelDb, (db) => onDry({ levelDb: db }))}
          <Toggle id="dry-mute" label="Mute dry signal" checked={chain.dry.mute} onChange={(mute) => onDry({ mute })} />
        </InspectorSection>
      </div>
    );
  }
  const lane = chain.lanes.find((entry) => entry.id === laneId);
  if (lane === undefined) return null;
  const count = lane.slots.length;
  return (
    <div className="chain-inspector">
      <header className="chain-inspector-head" data-color={lane.color}>
        <ChainIcon name="split" />
        <div>
          <h3>{lane.name}</h3>
          <p className="faint">
            Parallel lane · {count} plugin{count === 1 ? '' : 's'}
          </p>
        </div>
      </header>
      <InspectorSection title="Lane">
        <label className="field">
          <span className="field-label">Name</span>
          <input
            className="input"
            value={lane.name}
            onChange={(event) => onLane({ name: clampLaneName(event.target.value) })}
          />
        </label>
        <div className="lane-colours" role="radiogroup" aria-label="Lane colour">
          {LANE_COLORS.map((color) => (
            <button
              key={color}
              type="button"
              role="radio"
              aria-checked={lane.color === color}
              aria-label={color}
              className={cx('lane-swatch', lane.color === color && 'is-selected')}
              data-color={color}
              onClick={() => onLane({ color })}
            />
          ))}
        </div>
      </InspectorSection>
      <InspectorSection title="Levels" description={LEVELS_HELP}>
        {levelSlider(`lane-send-${lane.id}`, 'Send', lane.sendDb, (db) => onLane({ sendDb: db }))}
        {levelSlider(`lane-return-${lane.id}`, 'Return', lane.returnDb, (db) => onLane({ returnDb: db }))}
        <Toggle id={`lane-mute-${lane.id}`} label="Mute" checked={lane.mute} onChange={(mute) => onLane({ mute })} />
        <Toggle
          id={`lane-solo-${lane.id}`}
          label="Solo"
          checked={lane.solo}
          description="Hear this lane on its own; the dry signal drops out."
          onChange={(solo) => onLane({ solo })}
        />
      </InspectorSection>
      <SectionLevels lane={lane} markers={markers} onSections={(sections) => onLane({ sections })} />
      <InspectorSection title="Remove">
        <Button variant="danger" onClick={onRemove}>
          Remove lane
        </Button>
      </InspectorSection>
    </div>
  );
}

const NO_SECTIONS: LaneSections = { on: false, target: 'send', levels: [] };

function SectionLevels({
  lane,
  markers,
  onSections,
}: {
  lane: PluginLane;
  markers: readonly SongMarker[];
  onSections: (sections: LaneSections) => void;
}) {
  if (markers.length === 0) {
    return (
      <InspectorSection
        title="Song sections"
        description="Add song markers above the piano roll to change this lane’s level from one section to the next."
      />
    );
  }
  const sections = lane.sections ?? NO_SECTIONS;
  const sorted = [...markers].sort((a, b) => a.seconds - b.seconds);
  const base = sections.target === 'send' ? lane.sendDb : lane.returnDb;
  const own = new Map(sections.levels.map((level) => [level.markerId, level.db]));
  const first = sorted[0]!.label === '' ? 'the first marker' : sorted[0]!.label;
  return (
    <InspectorSection
      title="Song sections"
      description={`Each marker starts a section. A section without its own level, and the song before ${first}, use the lane’s ${sections.target}.`}
    >
      <Toggle
        id={`lane-sections-${lane.id}`}
        label="Change level by section"
        checked={sections.on}
        description="Follows the song in playback and export."
        onChange={(on) => onSections({ ...sections, on })}
      />
      <SelectField
        id={`lane-sections-target-${lane.id}`}
        label="Change the"
        value={sections.target}
        disabled={!sections.on}
        options={[
          { value: 'send', label: 'Send, so reverb and delay tails ring out' },
          { value: 'return', label: 'Return, so the lane’s output changes at once' },
        ]}
        onChange={(target) => onSections({ ...sections, target: target === 'return' ? 'return' : 'send' })}
      />
      {sorted.map((marker, index) => {
        const level = own.get(marker.id);
        const label = `${marker.label === '' ? `Marker ${index + 1}` : marker.label} · ${formatClock(marker.seconds, { millis: false })}`;
        return (
          <div key={marker.id} className="section-level">
            {levelSlider(
              `lane-section-${lane.id}-${marker.id}`,
              label,
              level ?? base,
              (db) => onSections(setSectionLevel(sections, marker.id, db)),
              !sections.on,
              level === undefined ? ' · lane' : '',
            )}
            {level === undefined ? null : (
              <Button
                variant="ghost"
                disabled={!sections.on}
                title={`Use the lane ${sections.target}`}
                onClick={() => onSections(setSectionLevel(sections, marker.id, null))}
              >
                Reset
              </Button>
            )}
          </div>
        );
      })}
    </InspectorSection>
  );
}
