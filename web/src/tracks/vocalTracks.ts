// Additional singers: each one a recording of its own beside the lead, with the same session
// state the lead has. The back end holds their audio under the page's ids; the page keeps the
// records in the studio store and never lets two singer operations (or a singer and a lead
// operation) overlap.
import { newVocalTrackId, type ImplementedFeatures, type TuningSettings } from '../domain/audio';
import { MAX_SINGERS } from '../domain/frame';
import {
  newVocalTrack,
  retainedAudio,
  type SessionAction,
  type SessionState,
  type VocalTrack,
  type VocalTrackFields,
} from '../domain/session';

export {
  vocalTrackSaveEntry,
  vocalTrackUiEntry,
  MAX_OFFSET_SECONDS,
  newVocalTrack,
  singerDuration,
  singerName,
  singerNameOf,
  songLength,
  type VocalTrack,
  type VocalTrackFields,
} from '../domain/session';
import { DesktopService, normaliseError } from '../shell';
import { singerVocals, type SongVocals } from '../domain/song/state';
import type { WorkKind } from '../domain/work';
import type { WorkGuard } from '../store/work';

/** The singers' commands; the list itself is the store's song, and a failure is reported into the store. */
export interface SingerService {
  setTracks: (tracks: readonly VocalTrack[]) => void;
  dispatch: (id: string, action: SessionAction) => void;
  /** That singer's state as the store holds it now, for steps that run after a wait; null once removed. */
  read: (id: string) => SessionState | null;
  change: (id: string, fields: VocalTrackFields) => void;
  importTrack: (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => Promise<string | null>;
  analyse: (id: string) => Promise<void>;
  tune: (id: string) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

/** Where the singers live: the studio store's song, read and changed between renders. */
interface SingerStore {
  getState(): { song: { vocals: SongVocals } };
  dispatch(
    action:
      | { type: 'singers/set'; singers: readonly VocalTrack[] }
      | { type: 'singer'; id: string; action: SessionAction }
      | { type: 'singer/changed'; id: string; fields: VocalTrackFields }
      | { type: 'live/reported'; live: { singerError: string | null } },
  ): void;
}

/** The singer list's commands; every operation holds the page through its exclusive-work guard while it runs. */
export function createSingers(guard: WorkGuard, store: SingerStore): SingerService {
  const setError = (singerError: string | null) => store.dispatch({ type: 'live/reported', live: { singerError } });

  const hold = <T>(kind: WorkKind, owner: string, work: () => Promise<T>, declined: T): Promise<T> =>
    guard.runExclusive(kind, owner, async () => {
      setError(null);
      return work();
    }, declined);

  const current = () => singerVocals(store.getState().song);
  const setTracks = (singers: readonly VocalTrack[]) => store.dispatch({ type: 'singers/set', singers });
  const dispatch = (id: string, action: SessionAction) => store.dispatch({ type: 'singer', id, action });
  const change = (id: string, fields: VocalTrackFields) => store.dispatch({ type: 'singer/changed', id, fields });

  const importTrack = async (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => {
    if (guard.busy() || current().length >= MAX_SINGERS) return null;
    const id = newVocalTrackId();
    return hold('import', id, async () => {
      try {
        const audio = await DesktopService.importVocalTrack({ id, sourcePath: path });
        setTracks([...current(), newVocalTrack(id, audio, capabilities, leadSettings)]);
        return id;
      } catch (failure) {
        setError(normaliseError(failure, 'import_vocal_track').message);
        return null;
      }
    }, null);
  };

  const remove = async (id: string) => {
    await hold('singer', id, async () => {
      try {
        await DesktopService.removeVocalTrack(id);
        setTracks(current().filter((track) => track.id !== id));
      } catch (failure) {
        setError(normaliseError(failure, 'remove_vocal_track').message);
      }
    }, undefined);
  };

  const find = (id: string) => current().find((track) => track.id === id) ?? null;

  const analyse = async (id: string) => {
    const audio = (() => {
      const track = find(id);
      return track === null ? null : retainedAudio(track.session);
    })();
    if (audio === null) return;
    await hold('analyse', id, async () => {
      dispatch(id, { type: 'analyse/started' });
      try {
        const analysis = await DesktopService.analyse({ assetId: audio.assetId });
        dispatch(id, { type: 'analyse/succeeded', analysis });
      } catch (failure) {
        const error = normaliseError(failure, 'analyse_audio');
        dispatch(id, error.code === 'cancelled' ? { type: 'analyse/cancelled' } : { type: 'analyse/failed', error });
      }
    }, undefined);
  };

  const tune = async (id: string) => {
    const track = find(id);
    if (track === null || track.session.analysis.kind !== 'ready') return;
    const { analysisId } = track.session.analysis.analysis;
    await hold('render', id, async () => {
      try {
        let settings = track.session.settings;
        if ((settings.noteTiming ?? []).length > 0) {
          const resolved = await DesktopService.resolveNoteTiming({ analysisId, settings });
          settings = { ...settings, noteTiming: resolved };
          dispatch(id, { type: 'edit', settings, group: null });
        }
        dispatch(id, { type: 'render/started' });
        const render = await DesktopService.tune({ analysisId, settings });
        dispatch(id, { type: 'render/succeeded', render });
      } catch (failure) {
        const error = normaliseError(failure, 'tune_audio');
        dispatch(id, error.code === 'cancelled' ? { type: 'render/cancelled' } : { type: 'render/failed', error });
      }
    }, undefined);
  };

  const read = (id: string) => find(id)?.session ?? null;

  return { setTracks, dispatch, read, change, importTrack, analyse, tune, remove };
}
