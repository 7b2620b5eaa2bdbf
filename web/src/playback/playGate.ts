// Play waits for the singers' audio: a press while it is still being fetched and decoded starts
// playback once it is ready, so no singer joins late or plays silent; while it has failed, play
// does nothing (the page shows why). Ready means the engine holds the singers' audio too: the audio
// reaches the engine a commit after it is decoded, and a play started before would leave a singer out.
import type { StudioState } from '../domain/studio';
import { selectSingers, type StudioStore } from '../store';
import type { PlaybackService } from './PlaybackEngine';

export interface SingerAudioStatus {
  loading: boolean;
  error: string | null;
  /** The singers' decoded audio. */
  buffers: readonly { buffer: AudioBuffer }[];
}

/** Whether the singers' audio is decoded and every buffer of it is one the engine holds. */
function audioReady(audio: SingerAudioStatus, held: readonly (AudioBuffer | null)[]): boolean {
  return !audio.loading && audio.buffers.every((entry) => held.includes(entry.buffer));
}

/** What a play press does now: start, wait for the singers, or nothing. */
export function playDecision(
  playing: boolean, hasSingers: boolean, audio: SingerAudioStatus, held: readonly (AudioBuffer | null)[],
): 'toggle' | 'wait' | 'refuse' {
  if (playing || !hasSingers) return 'toggle';
  if (audio.error !== null) return 'refuse';
  return audioReady(audio, held) ? 'toggle' : 'wait';
}

/** The transport's play button, made once: it waits for the singers' audio before it plays. */
export interface PlayGate {
  /** Plays or pauses now, or waits for the singers' audio; a second press while waiting takes the first one back. */
  playPause(): void;
  /** Starts a waiting press once the audio is ready (or drops it when it failed), until the returned function is called. */
  follow(): () => void;
}

export function createPlayGate(store: StudioStore, engine: PlaybackService): PlayGate {
  let waiting = false;
  const read = (state: StudioState) => {
    // Before its first report the engine is read itself.
    const playback = state.playback ?? engine.state();
    const { live } = state;
    const audio: SingerAudioStatus = { loading: live.singerAudioLoading, error: live.singerAudioError, buffers: live.singerAudio };
    return { playing: playback.playing, held: playback.voiceBuffers, audio };
  };
  const check = () => {
    if (!waiting) return;
    const { playing, held, audio } = read(store.getState());
    if (audio.error === null && !audioReady(audio, held)) return;
    waiting = false;
    if (audio.error === null && !playing) engine.commands.playPause();
  };
  return {
    playPause() {
      if (waiting) {
        waiting = false;
        return;
      }
      const state = store.getState();
      const { playing, held, audio } = read(state);
      const decision = playDecision(playing, selectSingers(state).length > 0, audio, held);
      if (decision === 'toggle') engine.commands.playPause();
      else if (decision === 'wait') waiting = true;
    },
    follow: () =>
      // Looked at once the change is done: the engine reports the audio it holds from inside its
      // own update, and is never asked to play in the middle of one.
      store.subscribe(() => {
        if (waiting) queueMicrotask(check);
      }),
  };
}
