// The drawer's details of one plug-in slot: its window, activity, blend, output, sidechain and place.
import {
  categoryLabel,
  formatDb,
  insertLabel,
  locateSlot,
  sidechainChoices,
  sidechainChoosable,
  sidechainName,
  type ChainKey,
  type ChainReport,
  type PluginChain,
  type PluginSlot,
  type SidechainSource,
} from '../domain/chain';
import { InspectorSection } from '../ui/InspectorSection';
import { Button, SelectField, Slider, Toggle } from '../ui';
import { ChainIcon } from './ChainIcon';

interface SlotInspectorProps {
  chainKey: ChainKey;
  chain: PluginChain;
  slot: PluginSlot;
  report: ChainReport | null;
  available: boolean;
  editorOpen: boolean;
  onSlot: (fields: Partial<PluginSlot>) => void;
  onSidechainSource: (source: SidechainSource) => void;
  onOpenEditor: () => void;
  onRemove: () => void;
}

/** The slot's place without the neighbour part: "Before the split", "Reverb"… */
function positionText(chain: PluginChain, slotId: string): string {
  const place = locateSlot(chain, slotId);
  if (place === null) return '—';
  return insertLabel(chain, { sequence: place.sequence, index: place.index }).split(/ · (?:after|before) /)[0]!;
}

export function SlotInspector(props: SlotInspectorProps) {
  const { chainKey, chain, slot, report } = props;
  const { plugin } = slot;
  const listed = report !== null && Object.hasOwn(report.slots, slot.id);
  const samples = listed ? report.slots[slot.id]! : null;
  const rate = report?.sampleRate ?? 48000;
  const hasSidechainEntry = report !== null && Object.hasOwn(report.sidechain, slot.id);
  const keyName = sidechainName(chainKey, chain);
  let latency = 'Loading…';
  if (samples === 0) latency = 'None';
  else if (samples !== null) latency = `${samples} smp · ${((samples / rate) * 1000).toFixed(1)} ms`;

  return (
    <div className="chain-inspector" data-category={plugin.category}>
      <header className="chain-inspector-head">
        <ChainIcon name={plugin.category} />
        <div>
          <h3>{plugin.name}</h3>
          <p className="faint">
            {plugin.vendor === '' ? 'Unknown vendor' : plugin.vendor} · {categoryLabel(plugin.category)} · VST3
          </p>
        </div>
      </header>
      <InspectorSection title="Plugin">
        <Button disabled={props.editorOpen || !props.available || !listed} onClick={props.onOpenEditor}>
          {props.editorOpen ? 'Plugin window open…' : 'Open plugin window'}
        </Button>
        <Toggle
          id={`slot-active-${slot.id}`}
          label="Active"
          checked={!slot.bypass}
          description="Bypass keeps the settings and passes audio through."
          onChange={(on) => props.onSlot({ bypass: !on })}
        />
        <Slider
          id={`slot-mix-${slot.id}`}
          label="Mix"
          value={Math.round(slot.mix * 100)}
          min={0}
          max={100}
          format={(value) => `${value}% wet`}
          hint="Blends this plugin with its own input, without a separate lane."
          onChange={(value) => props.onSlot({ mix: value / 100 })}
        />
        <Slider
          id={`slot-output-${slot.id}`}
          label="Output"
          value={slot.outputDb}
          min={-24}
          max={12}
          step={0.5}
          format={formatDb}
          onChange={(value) => props.onSlot({ outputDb: value })}
        />
      </InspectorSection>
      <InspectorSection title="Sidechain">
        {report !== null && report.sidechain[slot.id] === false ? (
          <p className="inspector-note">{plugin.name} has no sidechain input.</p>
        ) : (
          <Toggle
            id={`slot-sidechain-${slot.id}`}
            label={`Key from the ${keyName}`}
            checked={slot.sidechain === true}
            disabled={!hasSidechainEntry}
            description={
              hasSidechainEntry
                ? `Feeds the ${keyName} into this plugin’s sidechain input. Switch on the sidechain or external key inside the plugin as well.`
                : 'Checking the plugin’s inputs…'
            }
            onChange={(on) => props.onSlot({ sidechain: on })}
          />
        )}
        {sidechainChoosable(chainKey) ? (
          <SelectField
            id={`chain-sidechain-${slot.id}`}
            label="Sidechain source"
            value={chain.sidechainSource ?? 'vocal'}
            options={sidechainChoices(chainKey)}
            onChange={(value) => props.onSidechainSource(value === 'instrumental' ? 'instrumental' : 'vocal')}
          />
        ) : null}
      </InspectorSection>
      <InspectorSection title="Details">
        <dl className="chain-facts">
          <dt>Settings</dt>
          <dd>{slot.state === undefined ? 'Plugin defaults until you change them' : 'Saved with the session'}</dd>
          <dt>Position</dt>
          <dd>{positionText(chain, slot.id)}</dd>
          <dt>Latency</dt>
          <dd>{latency}</dd>
        </dl>
      </InspectorSection>
      <Button variant="danger" onClick={props.onRemove}>
        Remove from chain
      </Button>
    </div>
  );
}
