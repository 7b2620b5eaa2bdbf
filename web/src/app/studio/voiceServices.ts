// The singers, their decoded audio, the harmony voices, the connected RVC voice and the play gate:
// each made once with the studio's services, each reporting what the page shows into the store,
// and each following the store through an effect of its own.
import type { RvcModel } from '../../domain/voice';
import { createHarmonyRenderer, type HarmonyRenderer } from '../../harmony/HarmonyRenderer';
import type { PlaybackService } from '../../playback/PlaybackEngine';
import { createPlayGate, type PlayGate } from '../../playback/playGate';
import type { StudioStore, WorkGuard } from '../../store';
import { createSingerAudio, type SingerAudioService } from '../../tracks/singerBuffers';
import { createSingers, type SingerService } from '../../tracks/vocalTracks';
import { createRvcModel, followRvc } from '../../voice/rvcSetup';

export interface VoiceServices {
  singers: SingerService;
  singerAudio: SingerAudioService;
  harmonies: HarmonyRenderer;
  /** The one connected RVC voice of the frame, for the tracks page and the harmonies. */
  rvc: RvcModel;
  playGate: PlayGate;
}

export function createVoiceServices(store: StudioStore, guard: WorkGuard, engine: PlaybackService): VoiceServices {
  return {
    singers: createSingers(guard, store),
    singerAudio: createSingerAudio(),
    harmonies: createHarmonyRenderer(),
    rvc: createRvcModel(store),
    playGate: createPlayGate(store, engine),
  };
}

type VoiceEffect = (store: StudioStore, services: VoiceServices) => () => void;

/**
 * Their effects, in this order: the singers' audio reports that it loads before the harmony voices
 * read that they wait for it, and both before the engine is fed the song.
 */
export const voiceEffects: readonly VoiceEffect[] = [
  (_store, services) => followRvc(services.rvc),
  (store, services) => services.singerAudio.follow(store),
  (store, services) => services.harmonies.follow(store),
  (_store, services) => services.playGate.follow(),
];
