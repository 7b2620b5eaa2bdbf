// The phone page's playback: one audio context, made on first use, and one buffer source at a
// time, started a little ahead of the clock with a short fade-in so that it starts without a
// click.
import type { LoopRange } from '../domain/session';
import { decodeInWebview } from '../song/webviewDecode';

const START_AHEAD_SECONDS = 0.015;
const FADE_IN_SECONDS = 0.008;
const END_MARGIN_SECONDS = 0.001;

interface Playing {
  source: AudioBufferSourceNode;
  gain: GainNode;
  /** Context time at which the buffer position `offset` sounds. */
  startedAt: number;
  offset: number;
  /** Where the displayed position starts; differs from `offset` for a preview excerpt. */
  shownFrom: number;
  loop: LoopRange | null;
  duration: number;
}

export interface PhonePlayer {
  /** The file decoded by the webview (`decodeInWebview`); `owned`: the caller gives the bytes up. */
  decode(bytes: Uint8Array, owned?: boolean): Promise<AudioBuffer>;
  resume(): Promise<void>;
  /** Plays a whole buffer from `position` (clamped); with a loop, between its ends. */
  play(buffer: AudioBuffer, position: number, loop: LoopRange | null, onEnded: () => void): void;
  /** Plays an excerpt once from its beginning, the position shown from `shownFrom`. */
  playOnce(buffer: AudioBuffer, shownFrom: number, onEnded: () => void): void;
  stop(): void;
  /** The position to show while playing, or null when nothing plays. */
  position(): number | null;
  close(): void;
}

/** Where play starts: inside the loop when looping, back to 0 at or past the end. */
export function startPosition(position: number, duration: number, loop: LoopRange | null): number {
  let at = position >= duration ? 0 : position;
  if (loop !== null && (at < loop.startSeconds || at >= loop.endSeconds)) at = loop.startSeconds;
  return Math.min(Math.max(at, 0), Math.max(0, duration - END_MARGIN_SECONDS));
}

/** The shown position `elapsed` seconds after starting at `offset`, folded into the loop. */
export function playedPosition(offset: number, elapsed: number, loop: LoopRange | null, duration: number): number {
  let at = offset + Math.max(0, elapsed);
  if (loop !== null && at >= loop.endSeconds) {
    const span = loop.endSeconds - loop.startSeconds;
    at = span > 0 ? loop.startSeconds + ((at - loop.startSeconds) % span) : loop.startSeconds;
  }
  return Math.min(at, duration);
}

export function createPhonePlayer(): PhonePlayer {
  let context: AudioContext | null = null;
  let current: Playing | null = null;
  const audio = () => (context ??= new AudioContext());

  const stop = () => {
    const playing = current;
    current = null;
    if (playing === null) return;
    playing.source.onended = null;
    try {
      playing.source.stop();
    } catch {
      // Already ended.
    }
    playing.source.disconnect();
    playing.gain.disconnect();
  };

  const start = (buffer: AudioBuffer, offset: number, shownFrom: number, loop: LoopRange | null, onEnded: () => void) => {
    stop();
    const ctx = audio();
    const when = ctx.currentTime + START_AHEAD_SECONDS;
    const gain = ctx.createGain();
    gain.gain.setValueAtTime(0, when);
    gain.gain.linearRampToValueAtTime(1, when + FADE_IN_SECONDS);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    if (loop !== null) {
      source.loop = true;
      source.loopStart = loop.startSeconds;
      source.loopEnd = loop.endSeconds;
    }
    source.connect(gain).connect(ctx.destination);
    const playing: Playing = { source, gain, startedAt: when, offset, shownFrom, loop, duration: buffer.duration };
    source.onended = () => {
      if (current !== playing) return;
      current = null;
      gain.disconnect();
      onEnded();
    };
    current = playing;
    source.start(when, offset);
  };

  return {
    decode: (bytes, owned) => decodeInWebview(audio(), bytes, owned),
    resume: () => audio().resume(),
    play: (buffer, position, loop, onEnded) => {
      const at = startPosition(position, buffer.duration, loop);
      start(buffer, at, at, loop, onEnded);
    },
    playOnce: (buffer, shownFrom, onEnded) => start(buffer, 0, shownFrom, null, onEnded),
    stop,
    position: () => {
      if (current === null || context === null) return null;
      const { startedAt, shownFrom, loop, duration, offset } = current;
      const shownDuration = duration + (shownFrom - offset);
      return playedPosition(shownFrom, context.currentTime - startedAt, loop, shownDuration);
    },
    close: () => {
      stop();
      const ending = context;
      context = null;
      void ending?.close().catch(() => undefined);
    },
  };
}
