// The plug-in chains of an export: which chains take part, their live plug-in states captured
// into the mix first, and the renders of audio through a chain by the back end.
import type { FloatAudio, SongMarker } from '../../domain/audio';
import {
  applySlotStates,
  harmonyChainKey,
  hasActiveSlot,
  sidechainSource,
  singerChainKey,
  toChainSpec,
  type ChainKey,
  type ChainSpec,
  type PluginChain,
} from '../../domain/chain';
import { inSlices } from '../../shell/slices';

/** The mix's chains and which of them are switched off as a whole. */
export interface MixChains {
  chainOf(key: ChainKey): PluginChain | undefined;
  bypassed: Readonly<Record<string, boolean>>;
}

/** The mix's chains as an export reads them, and where captured states go back. */
export interface ExportChains extends MixChains {
  markers: readonly SongMarker[];
  /** The running chain's live plug-in states, or null without a healthy session. */
  snapshot(key: ChainKey): Promise<Record<string, string> | null>;
  /** Keeps a chain with captured states in the mix, so a later save holds them. */
  store(key: ChainKey, chain: PluginChain): void;
}

export interface ChainRenderServices {
  /** The stored render through a chain, as the back end renders it: a WAV file. */
  chainAudio(renderId: string, chain: ChainSpec): Promise<Uint8Array>;
  /**
   * Float audio (and an optional float key), sent as float WAVs, through a chain: a WAV file.
   * `handedOver`: the audio was made for this render alone; its channels may be left empty.
   */
  chainRender(chain: ChainSpec, audio: FloatAudio, sidechain?: FloatAudio, handedOver?: boolean): Promise<Uint8Array>;
}

/**
 * The keys whose chains an export may use, in capture order: the harmony tracks and the unmuted
 * singers taking part are named by their ids.
 */
export function exportChainKeys(
  options: { vocal: 'corrected' | 'original'; instrumental: boolean },
  harmonyIds: readonly string[],
  singerIds: readonly string[],
): ChainKey[] {
  return [
    'master',
    ...(options.vocal === 'corrected' ? ['vocal'] : []),
    ...(options.instrumental ? ['instrumental'] : []),
    ...(harmonyIds.length > 0 ? ['harmonies', ...harmonyIds.map(harmonyChainKey)] : []),
    ...singerIds.map(singerChainKey),
  ];
}

/**
 * The signals a chain's sidechain input may hear, at their mix gains. Each is made when a chain
 * first hears it (`once`): a song-length key that no chain hears is never made.
 */
export interface SidechainPair {
  vocal(): Promise<readonly Float32Array[]>;
  backing(): Promise<readonly Float32Array[] | null>;
}

/** A value made on its first use and kept for the next. */
export function once<T>(make: () => T): () => T {
  let made: { value: T } | null = null;
  return () => (made ??= { value: make() }).value;
}

/** The key a chain's render hears by its sidechain source; none without a sidechain slot. */
export async function heardKey(chain: PluginChain, key: ChainKey, pair: SidechainPair): Promise<readonly Float32Array[] | null> {
  const source = sidechainSource(chain, key);
  return source === 'vocal' ? pair.vocal() : source === 'instrumental' ? pair.backing() : null;
}

/** A chain used by the export: effects on, present, not bypassed as a whole, one slot active. */
export function activeChain(chains: MixChains | undefined, effects: boolean, key: ChainKey): PluginChain | undefined {
  if (!effects || chains === undefined || chains.bypassed[key] === true) return undefined;
  const chain = chains.chainOf(key);
  return hasActiveSlot(chain) ? chain : undefined;
}

/**
 * The active chains with the live states of their running sessions. A failed snapshot counts as
 * none; a chain that took states is stored back into the mix before any audio work.
 */
export async function captureChains(
  chains: ExportChains | undefined,
  effects: boolean,
  keys: readonly ChainKey[],
): Promise<Map<ChainKey, PluginChain>> {
  const active = keys.flatMap((key) => {
    const chain = activeChain(chains, effects, key);
    return chain === undefined ? [] : [{ key, chain }];
  });
  // Every snapshot is asked for at once: each is a round trip to its own running session, and
  // none needs another's answer. They are kept in the keys' order.
  const states = await Promise.all(active.map(({ key }) => chains!.snapshot(key).catch(() => null)));
  const captured = new Map<ChainKey, PluginChain>();
  active.forEach(({ key, chain }, index) => {
    const taken = states[index] ?? null;
    const updated = taken === null ? chain : applySlotStates(chain, taken);
    if (updated !== chain) chains!.store(key, updated);
    captured.set(key, updated);
  });
  return captured;
}

/** The request of an export render: every stored state, sections timed from `originSeconds`. */
export function exportSpec(chain: PluginChain, markers: readonly SongMarker[], originSeconds = 0): ChainSpec {
  return toChainSpec(chain, undefined, { markers, originSeconds });
}

/**
 * Renders channels through a chain with an optional key; the reply is a WAV to decode. Channels
 * `handedOver` were made for this render alone and may be left empty by it: a song's samples then
 * go to the request as they are, without a copy.
 */
export function renderThrough(
  services: ChainRenderServices,
  spec: ChainSpec,
  channels: readonly Float32Array[],
  sampleRate: number,
  key: readonly Float32Array[] | null,
  handedOver = false,
): Promise<Uint8Array> {
  const sidechain = key === null ? undefined : { channels: key, sampleRate };
  return handedOver ? services.chainRender(spec, { channels, sampleRate }, sidechain, true) : services.chainRender(spec, { channels, sampleRate }, sidechain);
}

/** Channels times a gain, cut or padded with silence to a length, in slices of the page's time. */
export async function scaledTo(channels: readonly Float32Array[], gain: number, length: number): Promise<Float32Array[]> {
  const scaled: Float32Array[] = [];
  for (const channel of channels) {
    const out = new Float32Array(length);
    await inSlices(Math.min(length, channel.length), (from, to) => {
      for (let i = from; i < to; i += 1) out[i] = channel[i]! * gain;
    });
    scaled.push(out);
  }
  return scaled;
}
