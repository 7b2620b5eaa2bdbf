// A save in three steps: capture the chains' live plug-in states into the mix, stage the backing
// with the back end, and write the session file. Each step takes what the one before gave.
import { applySlotStates } from '../domain/chain';
import {
  createCanonicalSize,
  mixChain,
  mixChainKeys,
  retainedAudio,
  retainedRender,
  setMixChain,
  vocalTrackSaveEntry,
  type LiveBacking,
  type LiveMixSettings,
  type SessionState,
  type SessionUi,
  type VocalTrack,
} from '../domain/session';
import { DesktopService, type DesktopServiceApi } from '../shell';
import { nextTask } from '../shell/slices';
import { fitHistoryForSave, measuredInSlices, type SessionKeyInputs } from './sessionKeys';

/** The live mix's chains by key, in the order a save snapshots them. */
function chainKeysOf(mix: LiveMixSettings): string[] {
  return mixChainKeys(mix).filter((key) => mixChain(mix, key) !== undefined);
}

/** The mix with one chain's live plug-in states written into its slots. */
function mixWithSnapshot(mix: LiveMixSettings, key: string, states: Record<string, string>): LiveMixSettings {
  const chain = mixChain(mix, key);
  return chain === undefined ? mix : setMixChain(mix, key, applySlotStates(chain, states));
}

/**
 * Step one: the mix with every chain's live plug-in states, as the plug-ins hold them now. A chain
 * whose states cannot be read keeps the ones the mix holds.
 */
export async function captureChainStates(
  mix: LiveMixSettings,
  snapshotChain: (key: string) => Promise<Record<string, string> | null>,
): Promise<LiveMixSettings> {
  let captured = mix;
  for (const key of chainKeysOf(mix)) {
    const states = await snapshotChain(key).catch(() => null);
    if (states !== null) captured = mixWithSnapshot(captured, key, states);
  }
  return captured;
}

/**
 * Step two: the id under which the back end holds the backing for this save; a backing staged
 * before keeps its id, one never staged is staged now and `staged` is told its new id.
 */
export async function stageBacking(
  backing: LiveBacking | null,
  staged: (backingId: string) => void,
  service: Pick<DesktopServiceApi, 'stageBacking'> = DesktopService,
): Promise<string | null> {
  if (backing === null) return null;
  if (backing.stagedId !== undefined) return backing.stagedId;
  const { backingId } = await service.stageBacking(backing.bytes);
  staged(backingId);
  return backingId;
}

/** The ids of a vocal's recording, analysis and render, as a save names them. */
export function vocalIds(state: SessionState) {
  return {
    assetId: retainedAudio(state)?.assetId ?? null,
    analysisId: state.analysis.kind === 'ready' ? state.analysis.analysis.analysisId : null,
    renderId: retainedRender(state)?.render.renderId ?? null,
  };
}

/**
 * The UTF-8 length of each recording record's text, by the record. Records are never changed once
 * made, and a song's analyses are the bulk of a manifest: an edit replaces a render or a setting,
 * not them. Counted again for every autosave, a ten-minute song's analyses were the bulk of each
 * save's work.
 */
const recordLengths = new WeakMap<object, number>();

async function recordLength(record: unknown): Promise<number> {
  if (record === null || typeof record !== 'object') return createCanonicalSize()(record);
  let length = recordLengths.get(record);
  if (length === undefined) {
    // A counter of its own: it keeps nothing once the record is counted.
    length = await measuredInSlices(createCanonicalSize(), record);
    recordLengths.set(record, length);
  }
  return length;
}

/**
 * The page's estimate of the manifest's size beside `ui`: every recording's records, as the text
 * of the list [recording, analysis, render] each, each recording's in a task of its own and each
 * record counted once (a song's analyses counted at once held the page's thread for seconds).
 */
export async function recordsBytes(lead: SessionState, singers: readonly VocalTrack[]): Promise<number> {
  let sum = 0;
  for (const state of [lead, ...singers.map((track) => track.session)]) {
    await nextTask();
    const analysis = state.analysis.kind === 'ready' ? state.analysis.analysis : null;
    const records = [retainedAudio(state), analysis, retainedRender(state)?.render ?? null];
    // The brackets and the commas between the records.
    sum += 1 + records.length;
    for (const record of records) sum += await recordLength(record);
  }
  return sum;
}

interface SessionWrite {
  path: string;
  /** The lead's recording, which every session has. */
  assetId: string;
  lead: SessionState;
  singers: readonly VocalTrack[];
  /** The page's part of the session, with the captured mix. */
  ui: SessionUi;
  /** The captured mix the page's part was made from. */
  mix: LiveMixSettings;
  backingId: string | null;
}

/**
 * Step three: writes the session file. Returns what the session keys are made of, for the page
 * to compare later states with what was written.
 */
export async function writeSession(
  write: SessionWrite,
  service: Pick<DesktopServiceApi, 'saveSession'> = DesktopService,
): Promise<SessionKeyInputs> {
  const { path, assetId, lead, singers, ui, mix, backingId } = write;
  const ids = vocalIds(lead);
  // The size estimate counts the text the back end will write, without writing it; a fresh
  // counter keeps nothing afterwards.
  const size = createCanonicalSize();
  const records = await recordsBytes(lead, singers);
  // The history's snapshots counted first, in slices, leave the fitting below only sums.
  await measuredInSlices(size, ui);
  await service.saveSession({
    path,
    assetId,
    analysisId: ids.analysisId,
    renderId: ids.renderId,
    ui: fitHistoryForSave(ui, records, size),
    backingId,
    harmonyFiles: (mix.harmonies ?? []).flatMap((track) => (track.source === undefined ? [] : [track.source.fileId])),
    vocals: singers.flatMap((track) => {
      const entry = vocalTrackSaveEntry(track);
      return entry.assetId === null ? [] : [{ ...entry, assetId: entry.assetId }];
    }),
  });
  return { ui, ...ids, singers: singers.map(vocalTrackSaveEntry) };
}
