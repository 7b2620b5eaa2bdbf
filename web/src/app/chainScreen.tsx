// The frame's side of the Chain workspace: the chain tracks it offers, the open plug-in windows and
// the edits that go into the mix. The live stages belong to the playback engine; this file reads
// them through `ChainPlayback`, which the engine provides once its mix host runs chains.
import {
  allSlots,
  emptyChain,
  type ChainKey,
  type ChainReport,
  type ChainTrack,
  type PluginChain,
} from '../domain/chain';
import type { ChainTrackFacts } from '../domain/frame';
import { mixChain, mixChainKeys, setMixChain, type LiveMixSettings } from '../domain/session';
import type { SongMarker } from '../domain/audio';
import { ChainWorkspace } from '../chain/ChainWorkspace';
import { pluginMessage, type PluginWindows } from '../chain/pluginWindows';
import type { ExportChains, MixChains } from '../correction/export/exportChains';

/** What the workspace needs of the playback engine's live chains. */
interface ChainPlayback {
  mixReady?: boolean;
  chainReports?: Readonly<Record<string, ChainReport>>;
  reloadChain?: (key: ChainKey) => Promise<void>;
  snapshotChain?: (key: ChainKey) => Promise<Record<string, string> | null>;
}

/** The mix's chains and the ones switched off as a whole. */
export function mixChains(mix: LiveMixSettings): MixChains {
  return { chainOf: (key) => mixChain(mix, key), bypassed: mix.chainBypassed ?? {} };
}

/** The chains an export reads from the mix, with its captured states stored back. */
export function exportChains(
  mix: LiveMixSettings,
  setMix: (update: (mix: LiveMixSettings) => LiveMixSettings) => void,
  markers: readonly SongMarker[],
  playback: ChainPlayback,
): ExportChains {
  return {
    ...mixChains(mix),
    markers,
    snapshot: (key) => playback.snapshotChain?.(key) ?? Promise.resolve(null),
    store: (key, chain) => setMix((value) => setMixChain(value, key, chain)),
  };
}

interface ChainScreenProps {
  facts: readonly ChainTrackFacts[];
  mix: LiveMixSettings;
  setMix: (update: (mix: LiveMixSettings) => LiveMixSettings) => void;
  markers: readonly SongMarker[];
  inShell: boolean;
  playback: ChainPlayback;
  windows: PluginWindows;
  requestedTrack: ChainKey;
}

function chainTrackList(
  facts: readonly ChainTrackFacts[],
  mix: LiveMixSettings,
  reports: Readonly<Record<string, ChainReport>> | undefined,
): ChainTrack[] {
  return facts.map((fact) => ({
    id: fact.key,
    label: fact.label,
    color: fact.colour,
    chain: mixChain(mix, fact.key) ?? emptyChain(),
    report: reports !== undefined && Object.hasOwn(reports, fact.key) ? reports[fact.key]! : null,
    bypassed: mix.chainBypassed?.[fact.key] === true,
    flowing: fact.flows,
    source: fact.source,
    output: fact.output,
  }));
}

export function ChainScreen({ facts, mix, setMix, markers, inShell, playback, windows, requestedTrack }: ChainScreenProps) {
  const { setError } = windows;

  const reload = () => {
    setError(null);
    for (const key of mixChainKeys(mix)) {
      const chain = mixChain(mix, key);
      if (chain === undefined || allSlots(chain).length === 0) continue;
      playback.reloadChain?.(key).catch((failure: unknown) => setError(pluginMessage(failure) || 'A plugin chain could not load.'));
    }
  };

  return (
    <ChainWorkspace
      tracks={chainTrackList(facts, mix, playback.chainReports)}
      markers={markers}
      onChange={(key, edit: (chain: PluginChain) => PluginChain) =>
        setMix((value) => setMixChain(value, key, edit(mixChain(value, key) ?? emptyChain())))
      }
      onBypassed={(key, flag) => setMix((value) => ({ ...value, chainBypassed: { ...value.chainBypassed, [key]: flag } }))}
      available={inShell && (playback.mixReady ?? true)}
      error={windows.error}
      editing={windows.editing}
      onOpenEditor={windows.open}
      onReload={reload}
      requestedTrack={requestedTrack}
    />
  );
}
