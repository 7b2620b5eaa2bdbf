// Play waits for the singers' audio: a press while it is still being fetched and decoded starts
// playback once it is ready, so no singer joins late or plays silent; while it has failed, play
// does nothing (the page shows why).
import { useCallback, useEffect, useState } from 'react';

export interface SingerAudioStatus {
  loading: boolean;
  error: string | null;
}

/** What a play press does now: start, wait for the singers, or nothing. */
export function playDecision(playing: boolean, hasSingers: boolean, audio: SingerAudioStatus): 'toggle' | 'wait' | 'refuse' {
  if (playing || !hasSingers) return 'toggle';
  if (audio.error !== null) return 'refuse';
  return audio.loading ? 'wait' : 'toggle';
}

export function usePlayGate(
  playPause: () => void,
  playing: boolean,
  hasSingers: boolean,
  audio: SingerAudioStatus,
): { playPause: () => void; waiting: boolean } {
  const [waiting, setWaiting] = useState(false);

  const press = useCallback(() => {
    if (waiting) {
      // A second press while waiting takes the first one back.
      setWaiting(false);
      return;
    }
    const decision = playDecision(playing, hasSingers, audio);
    if (decision === 'toggle') playPause();
    else if (decision === 'wait') setWaiting(true);
  }, [waiting, playing, hasSingers, audio, playPause]);

  useEffect(() => {
    if (!waiting || audio.loading) return;
    setWaiting(false);
    if (audio.error === null && !playing) playPause();
  }, [waiting, audio.loading, audio.error, playing, playPause]);

  return { playPause: press, waiting };
}
