// Play waits for the singers' audio: a press while it is still being fetched and decoded starts
// playback once it is ready, so no singer joins late or plays silent; while it has failed, play
// does nothing (the page shows why). Ready means the engine holds the singers' audio too: the audio
// reaches the engine a commit after it is decoded, and a play started before would leave a singer out.
import type { LiveState } from '../domain/live';
import type { StudioState } from '../domain/studio';
import { selectSingers, type StudioStore } from '../store';
import type { PlaybackService } from './PlaybackEngine';

/** What the singers' audio reports into the store: whether it loads, why it failed, the decoded buffers. */
export type SingerAudioStatus = Pick<LiveState, 'singerAudioLoading' | 'singerAudioError'> & {
  singerAudio: readonly { buffer: AudioBuffer }[];
};

/** Whether the singers' audio is decoded and every buffer of it is one the engine holds. */
function audioReady(audio: SingerAudioStatus, held: readonly (AudioBuffer | null)[]): boolean {
  return !audio.singerAudioLoading && audio.singerAudio.every((entry) => held.includes(entry.buffer));
}

/** What a play press does now: start, wait for the singers, or nothing. */
export function playDecision(
  playing: boolean, hasSingers: boolean, audio: SingerAudioStatus, held: readonly (AudioBuffer | null)[],
): 'toggle' | 'wait' | 'refuse' {
  if (playing || !hasSingers) return 'toggle';
  if (audio.singerAudioError !== null) return 'refuse';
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
    return { playing: playback.playing, held: playback.voiceBuffers, audio: state.live };
  };
  const check = () => {
    if (!waiting) return;
    const { playing, held, audio } = read(store.getState());
    const failed = audio.singerAudioError !== null;
    if (!failed && !audioReady(audio, held)) return;
    waiting = false;
    if (!failed && !playing) engine.commands.playPause();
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
