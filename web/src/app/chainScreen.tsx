// The frame's side of the Chain workspace: the chain tracks it offers, the open plug-in windows and
// the edits that go into the mix. The live stages belong to the playback engine; this file reads
// them through `ChainPlayback`, which the engine provides once its mix host runs chains.
import { useRef, useState } from 'react';
import {
  allSlots,
  applySlotStates,
  emptyChain,
  type ChainKey,
  type ChainReport,
  type ChainTrack,
  type PluginChain,
} from '../domain/chain';
import type { ChainTrackFacts } from '../domain/frame';
import { mixChain, mixChainKeys, setMixChain, type LiveMixSettings } from '../domain/session';
import type { SongMarker } from '../domain/audio';
import { normaliseError } from '../shell';
import { ChainWorkspace } from '../chain/ChainWorkspace';
import { MIX_LOADING } from '../playback/PlaybackEngine';
import type { ExportChains } from '../correction/export/exportChains';

/** What the workspace needs of the playback engine's live chains. */
interface ChainPlayback {
  mixReady?: boolean;
  chainReports?: Readonly<Record<string, ChainReport>>;
  pluginError?: string | null;
  setPluginError?: (message: string | null) => void;
  editChainSlot?: (key: ChainKey, slotId: string) => Promise<string>;
  reloadChain?: (key: ChainKey) => Promise<void>;
  snapshotChain?: (key: ChainKey) => Promise<Record<string, string> | null>;
}

/** The chains an export reads from the mix, with its captured states stored back. */
export function exportChains(
  mix: LiveMixSettings,
  setMix: (update: (mix: LiveMixSettings) => LiveMixSettings) => void,
  markers: readonly SongMarker[],
  playback: ChainPlayback,
): ExportChains {
  return {
    chainOf: (key) => mixChain(mix, key),
    bypassed: mix.chainBypassed ?? {},
    markers,
    snapshot: (key) => playback.snapshotChain?.(key) ?? Promise.resolve(null),
    store: (key, chain) => setMix((value) => setMixChain(value, key, chain)),
  };
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return normaliseError(failure, 'vst3').message;
}

/**
 * The plug-in windows open now, kept by the studio for the page's life: leaving the Chain
 * workspace and coming back still shows a window as open, and does not ask for it again.
 */
interface PluginWindows {
  /** "{chain key}:{slot id}" of every window open now. */
  editing: ReadonlySet<string>;
  open: (key: ChainKey, slotId: string) => void;
  /** The live chains' error, or the workspace's own where the engine has none. */
  error: string | null;
  setError: (message: string | null) => void;
}

export function usePluginWindows(
  playback: ChainPlayback,
  setMix: (update: (mix: LiveMixSettings) => LiveMixSettings) => void,
): PluginWindows {
  const [editing, setEditing] = useState<ReadonlySet<string>>(new Set());
  // The set as of the last click, so a second click before the re-render sends nothing either.
  const opening = useRef(new Set<string>());
  const [ownError, setOwnError] = useState<string | null>(null);
  const setError = playback.setPluginError ?? setOwnError;
  const error = playback.setPluginError === undefined ? ownError : (playback.pluginError ?? null);
  const latest = useRef({ playback, setError, setMix });
  latest.current = { playback, setError, setMix };

  const open = async (key: ChainKey, slotId: string) => {
    const text = `${key}:${slotId}`;
    if (opening.current.has(text)) return;
    opening.current.add(text);
    setEditing(new Set(opening.current));
    latest.current.setError(null);
    try {
      const { editChainSlot } = latest.current.playback;
      if (editChainSlot === undefined) throw new Error(MIX_LOADING);
      const state = await editChainSlot(key, slotId);
      latest.current.setMix((value) => {
        const chain = mixChain(value, key);
        return chain === undefined ? value : setMixChain(value, key, applySlotStates(chain, { [slotId]: state }));
      });
    } catch (failure) {
      latest.current.setError(messageOf(failure));
    } finally {
      opening.current.delete(text);
      setEditing(new Set(opening.current));
    }
  };
  return { editing, open: (key, slotId) => void open(key, slotId), error, setError };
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
      playback.reloadChain?.(key).catch((failure: unknown) => setError(messageOf(failure) || 'A plugin chain could not load.'));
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
