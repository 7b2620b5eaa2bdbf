// The playback engine's inputs for a 4 s lead opened with the usual levels, for engine tests.
import type { EngineInputs } from '../domain/playback/inputs';

export function engineInputs(patch: Partial<EngineInputs> = {}): EngineInputs {
  return {
    assetId: 'asset-1',
    renderId: null,
    source: 'original',
    enabled: true,
    mix: { vocalLevel: 1, backingLevel: 0.15, offset: 0, vocalMuted: false, vocalSolo: false, backingMuted: false, backingSolo: false },
    durationSeconds: 4,
    leadSeconds: 4,
    ...patch,
  };
}
