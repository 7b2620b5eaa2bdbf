// What the page shows of the singers, their audio and the harmony voices, as they report it into
// the store. Selectors that make a new object give the same one back while its parts are unchanged.
import { mixAudibility } from '../domain/harmony';
import type { HarmonyVoice } from '../domain/harmony/voice';
import { memoOn } from '../domain/memo';
import { singerVocals } from '../domain/song/state';
import type { StudioState } from '../domain/studio';

export const selectHarmonyVoices = (state: StudioState): readonly HarmonyVoice[] => state.live.harmonies;

/** Why the singers' list or their audio failed, the list's own failure first. */
export const selectSingersError = (state: StudioState): string | null => state.live.singerError ?? state.live.singerAudioError;

/** The singers' audio as last read, with each one's waveform. */
export const selectSingerAudio = (state: StudioState) => state.live.singerAudio;

const audibilityOf = memoOn<ReturnType<typeof mixAudibility>>();

/** What the mix lets be heard: singers follow the same mute and solo rule as the harmony voices. */
export function selectAudibility(state: StudioState) {
  const { mix } = state.song;
  const singers = singerVocals(state.song);
  return audibilityOf([mix, singers], () => mixAudibility(mix, mix.backing !== null, [...(mix.harmonies ?? []), ...singers]));
}
