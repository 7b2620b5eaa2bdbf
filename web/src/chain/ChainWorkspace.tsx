// The Chain workspace: one chain of the mix at a time as a signal flow, with the toolbar of track
// tabs, the plug-in browser and the inspectors. It holds no chain: every edit is a chain operation
// handed to the frame, which stores it in the mix; the live stages follow by themselves.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  FIXED_CHAIN_KEYS,
  ZOOM_STEPS,
  addLane,
  allSlots,
  bypassTip,
  classifyPlugin,
  emptyChain,
  harmonyOfKey,
  insertLabel,
  insertSlot,
  lanesText,
  latencyText,
  locateSlot,
  newSlot,
  presetLane,
  removeLane,
  removeSlot,
  shownTrack,
  singerOfKey,
  updateLane,
  updateSlot,
  type ChainKey,
  type ChainSelection,
  type ChainTrack,
  type PluginChain,
  type PluginDescriptor,
} from '../domain/chain';
import type { SongMarker } from '../domain/audio';
import { DesktopService } from '../shell';
import { Alert, Button, Tip } from '../ui';
import { cx } from '../ui/classNames';
import { ChainCanvas } from './ChainCanvas';
import { ChainMinimap } from './ChainMinimap';
import { LaneInspector } from './LaneInspector';
import { PluginBrowser, type ScanStatus } from './PluginBrowser';
import { SlotInspector } from './SlotInspector';

interface ChainWorkspaceProps {
  tracks: readonly ChainTrack[];
  markers: readonly SongMarker[];
  onChange: (key: ChainKey, edit: (chain: PluginChain) => PluginChain) => void;
  onBypassed: (key: ChainKey, bypassed: boolean) => void;
  /** Plug-ins can load: the desktop app with its mix ready. */
  available: boolean;
  error: string | null;
  /** ChainKey + ":" + slot id of every plug-in window open now. */
  editing: ReadonlySet<string>;
  onOpenEditor: (key: ChainKey, slotId: string) => void;
  onReload: () => void;
  requestedTrack: ChainKey;
}

const DRAWER_WIDE = 1100;

/** Keys typed into these belong to the field, not to the chain. */
function typingInto(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select') !== null) return true;
  const editable = target.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

function useCatalogue(available: boolean) {
  const [catalogue, setCatalogue] = useState<PluginDescriptor[]>([]);
  const [status, setStatus] = useState<ScanStatus | null>({ busy: true, message: 'Finding installed VST3 plugins…' });
  const load = useRef<(refresh: boolean) => void>(() => {});
  load.current = (refresh: boolean) => {
    if (!available) {
      setStatus({ busy: false, message: 'Plugins run in the desktop app.' });
      return;
    }
    setStatus({ busy: true, message: refresh ? 'Rescanning installed VST3 plugins…' : 'Finding installed VST3 plugins…' });
    DesktopService.vst3Plugins(refresh).then(
      (plugins) => {
        setCatalogue(
          plugins.map((info) => ({
            classId: info.classId,
            name: info.name,
            vendor: info.vendor,
            category: classifyPlugin(info.name, info.subCategories),
          })),
        );
        setStatus(null);
      },
      (failure: unknown) => {
        const message = typeof (failure as { message?: unknown })?.message === 'string' ? (failure as { message: string }).message : '';
        setStatus({ busy: false, message: message === '' ? 'The plugin scan failed.' : message });
      },
    );
  };
  useEffect(() => load.current(false), [available]);
  return { catalogue, status, rescan: () => load.current(true) };
}

function slotCount(tracks: readonly ChainTrack[], match: (key: ChainKey) => boolean): number {
  return tracks.filter((track) => match(track.id)).reduce((total, track) => total + allSlots(track.chain).length, 0);
}

export function ChainWorkspace(props: ChainWorkspaceProps) {
  const { tracks, available } = props;
  const [shownKey, setShownKey] = useState<ChainKey>(props.requestedTrack);
  const [selection, setSelection] = useState<ChainSelection>(undefined);
  const [drawerTab, setDrawerTab] = useState<'plugins' | 'details'>('plugins');
  const [drawerOpen, setDrawerOpen] = useState(() => typeof window === 'undefined' || window.innerWidth >= DRAWER_WIDE);
  const [zoom, setZoom] = useState(1);
  const [stage, setStage] = useState<HTMLDivElement | null>(null);
  const { catalogue, status, rescan } = useCatalogue(available);

  const requested = useRef(props.requestedTrack);
  useEffect(() => {
    if (requested.current === props.requestedTrack) return;
    requested.current = props.requestedTrack;
    setShownKey(props.requestedTrack);
    setSelection(undefined);
  }, [props.requestedTrack]);

  const track = shownTrack(tracks, shownKey);
  const key = track?.id ?? 'vocal';
  const chain = track?.chain ?? emptyChain();
  const slots = allSlots(chain);

  // A selection of something the chain no longer holds goes.
  const stale =
    (selection?.kind === 'slot' && locateSlot(chain, selection.id) === null) ||
    (selection?.kind === 'lane' && selection.id !== null && !chain.lanes.some((lane) => lane.id === selection.id));
  useEffect(() => {
    if (stale) setSelection(undefined);
  }, [stale]);
  const current = stale ? undefined : selection;

  const edit = (change: (chain: PluginChain) => PluginChain) => props.onChange(key, change);
  const select = (next: ChainSelection) => {
    setSelection(next);
    if (next === undefined) return;
    setDrawerTab(next.kind === 'insert' ? 'plugins' : 'details');
    setDrawerOpen(true);
  };
  const showKey = (next: ChainKey) => {
    setShownKey(next);
    setSelection(undefined);
    setDrawerTab('plugins');
  };

  const pick = (plugin: PluginDescriptor) => {
    const place = current?.kind === 'insert' ? current.target : { sequence: { kind: 'pre' as const }, index: chain.pre.length };
    const slot = newSlot(plugin);
    edit((value) => insertSlot(value, place, slot));
    select({ kind: 'slot', id: slot.id });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (typingInto(event.target)) return;
    if (event.key === 'Escape' && current !== undefined) {
      setSelection(undefined);
      event.stopPropagation();
      return;
    }
    if ((event.key === 'Delete' || event.key === 'Backspace') && current?.kind === 'slot') {
      const id = current.id;
      edit((value) => removeSlot(value, id));
      setSelection(undefined);
      event.preventDefault();
    }
  };

  const isVocal = key === 'vocal' || singerOfKey(key) !== null;
  const isHarmony = key === 'harmonies' || harmonyOfKey(key) !== null;
  const singers = tracks.filter((entry) => singerOfKey(entry.id) !== null);
  const harmonyTracks = tracks.filter((entry) => harmonyOfKey(entry.id) !== null);
  const zoomIndex = ZOOM_STEPS.indexOf(zoom as (typeof ZOOM_STEPS)[number]);
  const hasSlots = slots.length > 0;
  const anySlots = tracks.some((entry) => allSlots(entry.chain).length > 0);

  const tabCount = (tabKey: ChainKey) => {
    if (tabKey === 'vocal') return slotCount(tracks, (id) => id === 'vocal' || singerOfKey(id) !== null);
    if (tabKey === 'harmonies') return slotCount(tracks, (id) => id === 'harmonies' || harmonyOfKey(id) !== null);
    return slotCount(tracks, (id) => id === tabKey);
  };
  const tabSelected = (tabKey: ChainKey) =>
    tabKey === 'vocal' ? isVocal : tabKey === 'harmonies' ? isHarmony : tabKey === key;

  const selectedSlot = current?.kind === 'slot' ? locateSlot(chain, current.id)?.slot : undefined;
  const insertText = current?.kind === 'insert' ? insertLabel(chain, current.target) : null;

  return (
    <div className="chain-workspace" onKeyDown={onKeyDown}>
      <div className="chain-toolbar">
        <div className="chain-tabs" role="tablist" aria-label="Track">
          {FIXED_CHAIN_KEYS.map((tabKey) => {
            const tab = tracks.find((entry) => entry.id === tabKey);
            if (tab === undefined) return null;
            const label = tabKey === 'vocal' && singers.length > 0 ? 'Vocals' : tab.label;
            return (
              <button
                key={tabKey}
                type="button"
                role="tab"
                className="chain-tab"
                aria-selected={tabSelected(tabKey)}
                data-color={tab.color}
                onClick={() => showKey(tabKey)}
              >
                <span className="chain-dot" aria-hidden="true" />
                {label}
                <span className="chain-tab-count">{tabCount(tabKey)}</span>
              </button>
            );
          })}
        </div>
        <span className="chain-readout">
          Lanes <b>{lanesText(chain)}</b>
        </span>
        <span className="chain-readout">
          Latency <b className="chain-latency">{latencyText(chain, track?.report ?? null, slots.length)}</b>
          <Tip label="About latency">Plugin latency, compensated across the chain. Playback also has a fixed monitoring delay.</Tip>
        </span>
        <div className="chain-zoom" role="group" aria-label="Zoom">
          <Button variant="ghost" aria-label="Zoom out" disabled={zoomIndex <= 0} onClick={() => setZoom(ZOOM_STEPS[Math.max(0, zoomIndex - 1)]!)}>
            −
          </Button>
          <Button variant="ghost" title="Reset zoom" aria-label="Reset zoom" onClick={() => setZoom(1)}>
            {`${Math.round(zoom * 100)}%`}
          </Button>
          <Button
            variant="ghost"
            aria-label="Zoom in"
            disabled={zoomIndex >= ZOOM_STEPS.length - 1}
            onClick={() => setZoom(ZOOM_STEPS[Math.min(ZOOM_STEPS.length - 1, zoomIndex + 1)]!)}
          >
            +
          </Button>
        </div>
        <Button
          className="chain-switch"
          aria-pressed={hasSlots && track?.bypassed !== true}
          disabled={!hasSlots}
          title={bypassTip(key, track?.label ?? '')}
          onClick={() => props.onBypassed(key, track?.bypassed !== true)}
        >
          {track?.bypassed === true ? 'Chain bypassed' : 'Chain on'}
        </Button>
        <Button aria-pressed={drawerOpen} onClick={() => setDrawerOpen((open) => !open)}>
          Plugins
        </Button>
      </div>

      {isVocal && singers.length > 0 ? (
        <SubTracks
          label="Vocal track effects"
          main={tracks.find((entry) => entry.id === 'vocal')}
          mainText="Lead vocal"
          tracks={singers}
          shown={key}
          hint="Each singer has a separate effects chain, followed by their level and the master."
          onShow={showKey}
        />
      ) : null}
      {isHarmony ? (
        <SubTracks
          label="Harmony chain"
          main={tracks.find((entry) => entry.id === 'harmonies')}
          mainText="Bus"
          tracks={harmonyTracks}
          shown={key}
          hint={
            harmonyTracks.length > 0
              ? 'Each harmony track’s chain runs first, after its pan. The tracks then sum, at their levels, into the bus chain.'
              : 'Harmony tracks, added in Track settings, get their own chains here before the bus.'
          }
          onShow={showKey}
        />
      ) : null}

      {props.error === null ? null : (
        <Alert tone="danger" className="chain-alert">
          {props.error}
          {anySlots ? (
            <Button onClick={props.onReload} className="chain-reload">
              Reload chains
            </Button>
          ) : null}
        </Alert>
      )}

      <div className={cx('chain-body', drawerOpen && 'has-drawer')}>
        <div
          className="chain-stage"
          ref={setStage}
          onClick={(event) => {
            if (event.target === event.currentTarget) setSelection(undefined);
          }}
        >
          {track === undefined ? null : (
            <ChainCanvas
              key={key}
              chain={chain}
              source={track.source}
              output={track.output}
              selection={current}
              latencies={track.report?.slots}
              sampleRate={track.report?.sampleRate}
              flowing={track.flowing && !track.bypassed && hasSlots}
              zoom={zoom}
              bypassed={track.bypassed}
              onSelect={select}
              onToggleBypass={(id) => edit((value) => updateSlot(value, id, { bypass: !locateSlot(value, id)?.slot.bypass }))}
              onOpenEditor={(id) => props.onOpenEditor(key, id)}
              onToggleMute={(laneId) =>
                edit((value) =>
                  laneId === null
                    ? { ...value, dry: { ...value.dry, mute: !value.dry.mute } }
                    : updateLane(value, laneId, { mute: !value.lanes.find((lane) => lane.id === laneId)?.mute }),
                )
              }
              onToggleSolo={(laneId) => edit((value) => updateLane(value, laneId, { solo: !value.lanes.find((lane) => lane.id === laneId)?.solo }))}
              onAddLane={(preset) => {
                const lane = presetLane(chain, preset, catalogue);
                edit((value) => addLane(value, lane));
                select({ kind: 'lane', id: lane.id });
              }}
            />
          )}
        </div>
        {drawerOpen ? (
          <aside className="chain-drawer" aria-label="Chain drawer">
            <ChainMinimap key={key} chain={chain} zoom={zoom} stage={stage} selectedSlotId={selectedSlot?.id} />
            <div className="chain-drawer-tabs" role="tablist" aria-label="Drawer">
              <button type="button" role="tab" aria-selected={drawerTab === 'plugins'} onClick={() => setDrawerTab('plugins')}>
                Plugins
              </button>
              <button type="button" role="tab" aria-selected={drawerTab === 'details'} onClick={() => setDrawerTab('details')}>
                Details
              </button>
            </div>
            {drawerTab === 'plugins' ? (
              <PluginBrowser
                catalogue={catalogue}
                status={status}
                target={insertText}
                available={available}
                onPick={pick}
                onCancelTarget={() => setSelection(undefined)}
                onRescan={rescan}
              />
            ) : selectedSlot !== undefined ? (
              <SlotInspector
                chainKey={key}
                chain={chain}
                slot={selectedSlot}
                report={track?.report ?? null}
                available={available}
                editorOpen={props.editing.has(`${key}:${selectedSlot.id}`)}
                onSlot={(fields) => edit((value) => updateSlot(value, selectedSlot.id, fields))}
                onSidechainSource={(source) => edit((value) => ({ ...value, sidechainSource: source }))}
                onOpenEditor={() => props.onOpenEditor(key, selectedSlot.id)}
                onRemove={() => {
                  edit((value) => removeSlot(value, selectedSlot.id));
                  setSelection(undefined);
                }}
              />
            ) : current?.kind === 'lane' ? (
              <LaneInspector
                chain={chain}
                laneId={current.id}
                markers={props.markers}
                onLane={(fields) => current.id !== null && edit((value) => updateLane(value, current.id!, fields))}
                onDry={(fields) => edit((value) => ({ ...value, dry: { ...value.dry, ...fields } }))}
                onRemove={() => {
                  if (current.id !== null) edit((value) => removeLane(value, current.id!));
                  setSelection(undefined);
                }}
              />
            ) : (
              <p className="inspector-note">Select a plugin or a lane to see its details.</p>
            )}
          </aside>
        ) : null}
      </div>
    </div>
  );
}

function SubTracks(props: {
  label: string;
  main: ChainTrack | undefined;
  mainText: string;
  tracks: readonly ChainTrack[];
  shown: ChainKey;
  hint: string;
  onShow: (key: ChainKey) => void;
}) {
  const tabs = [...(props.main === undefined ? [] : [{ ...props.main, label: props.mainText }]), ...props.tracks];
  return (
    <div className="chain-subtracks">
      <div role="tablist" aria-label={props.label}>
        {tabs.map((tab) => {
          return (
            <button key={tab.id} type="button" role="tab" className="chain-tab" aria-selected={props.shown === tab.id} onClick={() => props.onShow(tab.id)}>
              {tab.label}
              <span className="chain-tab-count">{allSlots(tab.chain).length}</span>
            </button>
          );
        })}
      </div>
      <p className="faint">{props.hint}</p>
    </div>
  );
}
