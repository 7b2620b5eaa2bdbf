// Play waits for the singers' audio: a press while it is still being fetched and decoded starts
// playback once it is ready, so no singer joins late or plays silent; while it has failed, play
// does nothing (the page shows why). Ready means the engine holds the singers' audio too: the audio
// reaches the engine a commit after it is decoded, and a play started before would leave a singer out.
import { useCallback, useEffect, useState } from 'react';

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

export function usePlayGate(
  playPause: () => void,
  playing: boolean,
  hasSingers: boolean,
  audio: SingerAudioStatus,
  held: readonly (AudioBuffer | null)[],
): { playPause: () => void; waiting: boolean } {
  const [waiting, setWaiting] = useState(false);

  const press = useCallback(() => {
    if (waiting) {
      // A second press while waiting takes the first one back.
      setWaiting(false);
      return;
    }
    const decision = playDecision(playing, hasSingers, audio, held);
    if (decision === 'toggle') playPause();
    else if (decision === 'wait') setWaiting(true);
  }, [waiting, playing, hasSingers, audio, held, playPause]);

  const ready = audioReady(audio, held);
  useEffect(() => {
    if (!waiting || (audio.error === null && !ready)) return;
    setWaiting(false);
    if (audio.error === null && !playing) playPause();
  }, [waiting, ready, audio.error, playing, playPause]);

  return { playPause: press, waiting };
}
