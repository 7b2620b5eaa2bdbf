// Additional singers: each one a recording of its own beside the lead, with the same session
// state the lead has. The back end holds their audio under the page's ids; the page keeps the
// records and never lets two singer operations (or a singer and a lead operation) overlap.
import { useCallback, useRef, useState } from 'react';
import type { AudioMetadata, ImplementedFeatures, TuningSettings } from '../domain/audio';
import { MAX_SINGERS } from '../domain/frame';
import {
  DEFAULT_PIANO_VIEW,
  defaultSessionState,
  defaultSettings,
  retainedAudio,
  retainedRender,
  sessionReducer,
  type PianoView,
  type SessionAction,
  type SessionState,
  type VocalTrackEntry,
} from '../domain/session';
import { DesktopService, normaliseError } from '../shell';
import type { WorkKind } from '../domain/work';
import type { WorkGuard } from '../store/work';

const MAX_NAME = 80;
export const MAX_OFFSET_SECONDS = 600;

/** A typed singer name as stored: at most 80 characters, "Vocal" for a blank one. */
export function singerNameOf(typed: string): string {
  const name = typed.slice(0, MAX_NAME);
  return name.trim() === '' ? 'Vocal' : name;
}

export interface VocalTrack {
  id: string;
  name: string;
  levelDb: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  offsetSeconds: number;
  session: SessionState;
  piano: PianoView;
}

export type VocalTrackFields = Partial<Pick<VocalTrack, 'name' | 'levelDb' | 'pan' | 'mute' | 'solo' | 'offsetSeconds' | 'piano'>>;

/** The shown name: the file name without its last extension, never blank. */
export function singerName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  const stem = (dot < 0 ? fileName : fileName.slice(0, dot)).slice(0, MAX_NAME);
  return stem.trim() === '' ? 'Vocal' : stem;
}

/** A singer starts in the lead's key and beat grid, with default correction and no note edits. */
export function newVocalTrack(
  id: string,
  audio: AudioMetadata,
  capabilities: ImplementedFeatures,
  leadSettings: TuningSettings,
): VocalTrack {
  const imported = sessionReducer(defaultSessionState(capabilities), { type: 'import/succeeded', audio });
  const settings: TuningSettings = {
    ...defaultSettings(),
    keyOverride: leadSettings.keyOverride,
    quantization: leadSettings.quantization,
  };
  return {
    id,
    name: singerName(audio.fileName),
    levelDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    offsetSeconds: 0,
    session: { ...imported, settings },
    piano: DEFAULT_PIANO_VIEW,
  };
}

export function singerDuration(track: VocalTrack): number {
  return retainedAudio(track.session)?.durationSeconds ?? 0;
}

/** The song timeline: the lead and every singer placed at its offset. */
export function songLength(leadSeconds: number, tracks: readonly VocalTrack[]): number {
  return tracks.reduce((longest, track) => Math.max(longest, Math.max(0, track.offsetSeconds + singerDuration(track))), leadSeconds);
}

function newSingerId(): string {
  return `singer-${crypto.randomUUID()}`;
}

export interface VocalTracksHandle {
  tracks: VocalTrack[];
  setTracks: (tracks: VocalTrack[]) => void;
  error: string | null;
  dispatch: (id: string, action: SessionAction) => void;
  /** That singer's state as last rendered, for steps that run after a wait; null once removed. */
  read: (id: string) => SessionState | null;
  change: (id: string, fields: VocalTrackFields) => void;
  importTrack: (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => Promise<string | null>;
  analyse: (id: string) => Promise<void>;
  tune: (id: string) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

/** The singer list; every operation holds the page through its exclusive-work guard while it runs. */
export function useVocalTracks(guard: WorkGuard): VocalTracksHandle {
  const [tracks, setTracks] = useState<VocalTrack[]>([]);
  const [error, setError] = useState<string | null>(null);

  const hold = <T>(kind: WorkKind, owner: string, work: () => Promise<T>, declined: T): Promise<T> =>
    guard.runExclusive(kind, owner, async () => {
      setError(null);
      return work();
    }, declined);

  const dispatch = useCallback((id: string, action: SessionAction) => {
    setTracks((list) => list.map((track) => (track.id === id ? { ...track, session: sessionReducer(track.session, action) } : track)));
  }, []);

  const change = useCallback((id: string, fields: VocalTrackFields) => {
    setTracks((list) => list.map((track) => (track.id === id ? { ...track, ...fields } : track)));
  }, []);

  const importTrack = async (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => {
    if (guard.busy() || tracks.length >= MAX_SINGERS) return null;
    const id = newSingerId();
    return hold('import', id, async () => {
      try {
        const audio = await DesktopService.importVocalTrack({ id, sourcePath: path });
        setTracks((list) => [...list, newVocalTrack(id, audio, capabilities, leadSettings)]);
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
        setTracks((list) => list.filter((track) => track.id !== id));
      } catch (failure) {
        setError(normaliseError(failure, 'remove_vocal_track').message);
      }
    }, undefined);
  };

  // The latest list, for the steps of an operation that run after its awaits.
  const latest = useRef(tracks);
  latest.current = tracks;
  const find = (id: string) => latest.current.find((track) => track.id === id) ?? null;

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

  const read = useCallback((id: string) => latest.current.find((track) => track.id === id)?.session ?? null, []);

  return { tracks, setTracks, error, dispatch, read, change, importTrack, analyse, tune, remove };
}

/** What a save sends for one singer, and what the session keys hold of it. */
export function vocalTrackSaveEntry(track: VocalTrack) {
  const analysis = track.session.analysis;
  return {
    id: track.id,
    assetId: retainedAudio(track.session)?.assetId ?? null,
    analysisId: analysis.kind === 'ready' ? analysis.analysis.analysisId : null,
    renderId: retainedRender(track.session)?.render.renderId ?? null,
  };
}

/** The entry a session stores for one singer: its record without the live state. */
export function vocalTrackUiEntry(track: VocalTrack): VocalTrackEntry {
  const { session, ...fields } = track;
  return {
    ...fields,
    settings: session.settings,
    history: session.history,
    renderSettings: retainedRender(session)?.settings ?? null,
  };
}
