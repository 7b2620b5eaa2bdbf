// What the page shows of the singers, their audio and the harmony voices, as they report it into
// the store. Selectors that make a new object give the same one back while its parts are unchanged.
import type { PeakColumn } from '../domain/audio/peaks';
import { mixAudibility } from '../domain/harmony';
import type { HarmonyVoice } from '../domain/harmony/voice';
import { memoOn } from '../domain/memo';
import { singerVocals } from '../domain/song/state';
import type { StudioState } from '../domain/studio';

export const selectHarmonyVoices = (state: StudioState): readonly HarmonyVoice[] => state.live.harmonies;

/** Why the singers' list or their audio failed, the list's own failure first. */
export const selectSingersError = (state: StudioState): string | null => state.live.singerError ?? state.live.singerAudioError;

const peaksOf = memoOn<ReadonlyMap<string, readonly PeakColumn[]>>();

/** Each singer's waveform, by singer id. */
export function selectSingerPeaks(state: StudioState): ReadonlyMap<string, readonly PeakColumn[]> {
  const audio = state.live.singerAudio;
  return peaksOf([audio], () => new Map(audio.map((entry) => [entry.id, entry.peaks])));
}

const audibilityOf = memoOn<ReturnType<typeof mixAudibility>>();

/** What the mix lets be heard: singers follow the same mute and solo rule as the harmony voices. */
export function selectAudibility(state: StudioState) {
  const { mix } = state.song;
  const singers = singerVocals(state.song);
  return audibilityOf([mix, singers], () => mixAudibility(mix, mix.backing !== null, [...(mix.harmonies ?? []), ...singers]));
}
