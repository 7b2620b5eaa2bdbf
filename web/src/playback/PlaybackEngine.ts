// The page's audio engine: one audio context per lead recording with the mix processor in it.
// It is made once and given the song's inputs on every change (`update`); its parts in engine/
// decode the tracks, run the transport, auditions, cross-fades to new renders, the click, the
// plug-in chains and the levels. What the page shows of it is `state()`, told of by `changed`.
import type { ChainKey } from '../domain/chain';
import type { PeakColumn } from '../domain/audio/peaks';
import type { Speed } from '../domain/frame';
import type { EngineInputs } from '../domain/playback/inputs';
import type { PlaybackState } from '../domain/playback/state';
import { engineState, set, type EngineState } from './engine/state';
import { close, open } from './engine/opening';
import { correctedChanged, backingChanged, heldAudio, prepareCorrected, realign, type HeldLeadAudio } from './engine/sources';
import { currentPosition } from './engine/nodes';
import { pause, playPause, ready, rest, resumeAndStart, seek, setSpeed, stop } from './engine/transport';
import { auditionNote, auditionOffset, beginNotePreview, stopNotePreview } from './engine/audition';
import { applyLevels, DEFAULT_CLICK_LEVEL, postAudibility, postEffects, postNoteGains } from './engine/meters';
import { clickChanged } from './engine/click';
import { restartVoices } from './engine/voices';
import { editChainSlot, reloadChain, snapshotChain, syncChains } from './engine/chains';

export { MIX_LOADING, PLAY_FAILED } from './engine/messages';
export type { PlaybackState };

/** What the page asks of the engine. */
interface PlaybackCommands {
  currentPosition: () => number;
  seek: (seconds: number) => void;
  pause: () => void;
  /** Pauses and lets the audio thread rest until the next play, audition or press. */
  rest: () => void;
  stop: () => void;
  playPause: () => void;
  setSpeed: (speed: Speed) => void;
  /** Pauses, places the backing at a trial offset and plays from `position`. */
  auditionOffset: (offset: number, position?: number) => void;
  beginNotePreview: () => () => boolean;
  auditionNote: (wav: Uint8Array, startSeconds: number, allowed: () => boolean) => Promise<boolean>;
  stopNotePreview: () => void;
  /** A new render of the lead is coming: its audio is read at once, while the page updates. */
  prepareCorrected: (renderId: string, current: () => boolean) => void;
  setPluginError: (message: string | null) => void;
  /** Opens a slot's plug-in window; resolves with the state it was closed with. */
  editChainSlot: (key: ChainKey, slot: string) => Promise<string>;
  reloadChain: (key: ChainKey) => Promise<void>;
  snapshotChain: (key: ChainKey) => Promise<Record<string, string> | null>;
  heldAudio: () => HeldLeadAudio;
}

export type PlaybackEngine = PlaybackState & PlaybackCommands;

/** The engine as made once: given inputs on every change, read through `state()`, ended by `dispose()`. */
export interface PlaybackService {
  readonly commands: PlaybackCommands;
  /** Brings the engine in line with new inputs: only what changed since the last ones is redone. */
  update(inputs: EngineInputs): void;
  /** The state as of the last change; the same object until the next one. */
  state(inputs?: EngineInputs): PlaybackState;
  /** Closes the open recording; a later `update` opens it again. */
  dispose(): void;
}

/** The inputs before the first update: nothing to open. */
const IDLE: EngineInputs = {
  assetId: null, renderId: null, source: 'original', enabled: false, durationSeconds: 0, leadSeconds: 0,
  mix: { vocalLevel: 1, backingLevel: 1, offset: 0 },
};
const NO_PEAKS: readonly PeakColumn[] = Object.freeze([]);

/** The backing and voices' audio the engine plays: a play only starts on inputs that it holds. */
function held(inputs: EngineInputs): readonly unknown[] {
  return [inputs.backing?.id ?? null, ...(inputs.voices ?? []).flatMap((voice) => [voice.id, voice.buffer])];
}

function sameHeld(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
}

function snapshot(engine: EngineState, inputs: EngineInputs): PlaybackState {
  const { exposed, record } = engine;
  const originalBuffer = record !== null && exposed.originalReady ? record.original : null;
  return {
    // A render's inputs the engine has not taken yet (a new backing, a voice's new audio) are not
    // ready: the engine would start on the ones it holds.
    ready: ready(engine, inputs) && (inputs === engine.inputs || sameHeld(held(inputs), held(engine.inputs))),
    error: exposed.error ?? exposed.playError,
    originalReady: exposed.originalReady,
    correctedReady: exposed.correctedReady,
    playing: exposed.playing,
    position: exposed.position,
    speed: record?.speed ?? engine.speed,
    loadedAssetId: exposed.originalReady ? (record?.assetId ?? null) : null,
    mixReady: exposed.mixReady,
    mixMeters: exposed.meters,
    peaks: originalBuffer === null || record === null ? NO_PEAKS : record.peakColumns,
    originalBuffer,
    backingBuffer: record !== null && exposed.backingReady ? record.backingRaw : null,
    backingPeaks: record !== null && exposed.backingReady ? record.backingColumns : NO_PEAKS,
    backingReady: exposed.backingReady,
    backingError: exposed.backingError,
    auditioningNote: exposed.auditioning,
    auditionEndsAt: exposed.auditioning ? exposed.auditionEnd : null,
    pluginError: exposed.pluginError,
    latencySeconds: exposed.latency,
    chainReports: exposed.chainReports,
    voiceBuffers: (engine.inputs.voices ?? []).map((voice) => voice.buffer),
  };
}

/** Whether each of an update's steps saw other values than last time; every step differs at first. */
class Seen {
  private readonly last = new Map<string, readonly unknown[]>();

  differs(step: string, values: readonly unknown[]): boolean {
    const last = this.last.get(step);
    this.last.set(step, values);
    return last === undefined || last.length !== values.length || values.some((value, i) => !Object.is(value, last[i]));
  }

  clear(): void {
    this.last.clear();
  }
}

/**
 * The steps of an update in the order the engine needs them: the recording first (closed before
 * anything else when it changes), then the lead's render, the transport, the backing, the voices,
 * the levels and what the processor is given, and the chains last.
 */
function update(engine: EngineState, seen: Seen, inputs: EngineInputs): void {
  const previous = engine.inputs;
  engine.inputs = inputs;
  const { assetId, durationSeconds, renderId, source, enabled, mix } = inputs;
  const rate = inputs.sampleRate ?? null;
  const reopen = seen.differs('recording', [assetId, durationSeconds, rate]);
  if (reopen) close(engine);
  if (reopen && assetId !== null && typeof AudioContext !== 'undefined') {
    open(engine, assetId, durationSeconds, rate);
    correctedChanged(engine, inputs.renderId);
  }
  if (seen.differs('render', [renderId]) && engine.record !== null && engine.record.correctedId !== renderId) correctedChanged(engine, renderId);
  if (seen.differs('source', [source, enabled])) {
    const record = engine.record;
    if (record !== null && record.source !== null && record.previewEnd === null) {
      const position = currentPosition(engine);
      pause(engine);
      record.offset = position;
      if (enabled) resumeAndStart(engine);
    }
  }
  if (seen.differs('enabled', [enabled]) && !enabled) pause(engine);
  if (seen.differs('backing', [inputs.backing?.id ?? null, engine.exposed.originalReady])) backingChanged(engine);
  if (seen.differs('offset', [mix.offset])) realign(engine, mix.offset);
  if (seen.differs('loop', [JSON.stringify(inputs.loop ?? null)])) pause(engine);
  const buffers = (inputs.voices ?? []).map((voice) => voice.buffer);
  if (buffers.length !== (previous.voices ?? []).length || buffers.some((b, i) => b !== previous.voices?.[i]?.buffer)) restartVoices(engine);
  const voiceKey = (inputs.voices ?? []).map((voice) => voice.id).join('\n');
  const levelKey = JSON.stringify([
    (inputs.voices ?? []).map((voice) => [voice.gain, voice.pan, voice.mute, voice.solo, voice.peak]),
    mix.vocalLevel, mix.backingLevel, mix.vocalMuted, mix.vocalSolo, mix.backingMuted, mix.backingSolo, voiceKey,
  ]);
  if (seen.differs('levels', [levelKey])) {
    applyLevels(engine);
    postAudibility(engine);
  }
  if (seen.differs('noteGains', [JSON.stringify([inputs.noteGains?.desired ?? [], inputs.noteGains?.ids ?? []])])) postNoteGains(engine);
  if (seen.differs('leadMute', [JSON.stringify(inputs.leadOffSpans ?? [])])) engine.record?.host?.leadMute(inputs.leadOffSpans ?? []);
  const click = [mix.metronome ?? false, mix.metronomeLevel ?? DEFAULT_CLICK_LEVEL];
  if (seen.differs('effects', [JSON.stringify([mix.effects ?? null, ...click])])) postEffects(engine);
  if (seen.differs('click', [JSON.stringify([...click, inputs.grid ?? null])])) clickChanged(engine);
  if (seen.differs('chains', [JSON.stringify([inputs.chains ?? [], inputs.markers ?? []])])) syncChains(engine);
}

/**
 * Makes the engine. `changed` is told after every change of its state: a component re-renders, a
 * store dispatches `state()`.
 */
export function createPlaybackEngine(changed: () => void = () => {}): PlaybackService {
  let shown: PlaybackState | null = null;
  let readyShown: boolean | null = null;
  let heldShown: readonly unknown[] = [];
  const engine = engineState(IDLE, () => {
    shown = null;
    changed();
  });
  const seen = new Seen();
  const commands: PlaybackCommands = {
    currentPosition: () => currentPosition(engine),
    seek: (seconds) => seek(engine, seconds),
    pause: () => pause(engine),
    rest: () => rest(engine),
    stop: () => stop(engine),
    playPause: () => playPause(engine),
    setSpeed: (speed) => setSpeed(engine, speed),
    auditionOffset: (offset, position) => auditionOffset(engine, offset, position),
    beginNotePreview: () => beginNotePreview(engine),
    auditionNote: (wav, start, allowed) => auditionNote(engine, wav, start, allowed),
    stopNotePreview: () => stopNotePreview(engine),
    prepareCorrected: (renderId, current) => prepareCorrected(engine, renderId, current),
    setPluginError: (message) => set(engine, { pluginError: message }),
    editChainSlot: (key, slot) => editChainSlot(engine, key, slot),
    reloadChain: (key) => reloadChain(engine, key),
    snapshotChain: (key) => snapshotChain(engine, key),
    heldAudio: () => heldAudio(engine),
  };
  return {
    commands,
    update(inputs) {
      const open = engine.record;
      update(engine, seen, inputs);
      // Whether playback can start follows the inputs too, not only the engine's own changes, and
      // a recording closed without another opened changes nothing of `exposed`.
      shown = null;
      const nowReady = ready(engine);
      // Taking another backing or a voice's new audio is a change too: a play waiting for them may start.
      const nowHeld = held(inputs);
      if (
        (readyShown !== null && readyShown !== nowReady) || (open !== null && engine.record === null) || !sameHeld(heldShown, nowHeld)
      ) changed();
      readyShown = nowReady;
      heldShown = nowHeld;
    },
    state(inputs) {
      if (inputs !== undefined) return snapshot(engine, inputs);
      shown ??= snapshot(engine, engine.inputs);
      return shown;
    },
    dispose() {
      const open = engine.record;
      close(engine);
      seen.clear();
      readyShown = null;
      heldShown = [];
      shown = null;
      if (open !== null) changed();
    },
  };
}
