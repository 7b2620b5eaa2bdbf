// The mix's live plug-in chains: every chain stage brought in line with the inputs, reloads, the
// plug-in windows and snapshots, and what each running chain reports.
import { normaliseError } from '../../shell';
import type { ChainKey, ChainReport } from '../../domain/chain';
import { needsStream } from '../liveChains';
import { CHAIN_FAILED, MIX_LOADING } from './messages';
import { live, set, type EngineState } from './state';
import type { EngineRecord } from './record';

/** A chain failure's message for the page: the back end's sentence, or a general one. */
function chainFailureText(failure: unknown): string {
  const message = failure instanceof Error ? failure.message : normaliseError(failure, 'vst3').message;
  return message === '' ? CHAIN_FAILED : message;
}

/** Brings every chain stage in line with the mix; the first failure becomes the plug-in error. */
export function syncChains(engine: EngineState): void {
  const record = engine.record;
  const host = record?.host ?? null;
  if (record === null || host === null) return;
  const chains = engine.inputs.chains ?? [];
  host.retainChains(chains.map((chain) => chain.key));
  const reports = engine.exposed.chainReports;
  if (chains.some((chain) => needsStream(chain, 'corrected') && !Object.hasOwn(reports, chain.key))) set(engine, { pluginReady: false });
  const sections = { markers: engine.inputs.markers ?? [] };
  void Promise.allSettled(chains.map((chain) => host.syncChain(chain.key, chain.chain, chain.enabled, sections, chain.name))).then((results) => {
    if (!live(engine, record)) return;
    const failure = results.find((result) => result.status === 'rejected');
    set(engine, failure === undefined ? { pluginReady: true } : { pluginReady: true, pluginError: chainFailureText(failure.reason) });
  });
}

export async function reloadChain(engine: EngineState, key: ChainKey): Promise<void> {
  const record = engine.record;
  const host = record?.host ?? null;
  if (record === null || host === null) return;
  set(engine, { pluginError: null });
  try {
    await host.reloadChain(key);
  } catch (failure) {
    if (live(engine, record)) set(engine, { pluginError: chainFailureText(failure) });
    throw failure;
  }
}

/** Opens a slot's plug-in window; resolves with the state it was closed with. */
export async function editChainSlot(engine: EngineState, key: ChainKey, slot: string): Promise<string> {
  const host = engine.record?.host ?? null;
  if (host === null) throw new Error(MIX_LOADING);
  return host.editSlot(key, slot);
}

export async function snapshotChain(engine: EngineState, key: ChainKey): Promise<Record<string, string> | null> {
  return (await engine.record?.host?.snapshotChain(key)) ?? null;
}

/** A running chain's report, or its end (null). */
export function chainReported(engine: EngineState, record: EngineRecord, key: ChainKey, report: ChainReport | null): void {
  if (!live(engine, record)) return;
  const { [key]: _old, ...others } = engine.exposed.chainReports;
  set(engine, { chainReports: report === null ? others : { ...others, [key]: report } });
}

/** The plug-in stages' status line for the page. */
export function chainStatus(engine: EngineState, record: EngineRecord, text: string | null): void {
  if (live(engine, record)) set(engine, { pluginError: text });
}
