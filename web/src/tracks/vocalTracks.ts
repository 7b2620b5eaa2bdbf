// Additional singers: each one a recording of its own beside the lead, with the same session
// state the lead has. The back end holds their audio under the page's ids; the page keeps the
// records and never lets two singer operations (or a singer and a lead operation) overlap.
import { useCallback, useState, type MutableRefObject } from 'react';
import type { AudioMetadata, ImplementedFeatures, TuningSettings } from '../domain/audio';
import { MAX_SINGERS } from '../domain/frame';
import {
  defaultSessionState,
  defaultSettings,
  retainedAudio,
  retainedRender,
  sessionReducer,
  type SessionAction,
  type SessionState,
} from '../domain/session';
import { DesktopService, normaliseError } from '../shell';

const MAX_NAME = 80;

export interface PianoView {
  time: { startSeconds: number; endSeconds: number } | null;
  pitch: { low: number; high: number } | null;
  original: boolean;
  corrected: boolean;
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
    piano: { time: null, pitch: null, original: true, corrected: true },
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
  busy: boolean;
  error: string | null;
  dispatch: (id: string, action: SessionAction) => void;
  change: (id: string, fields: VocalTrackFields) => void;
  importTrack: (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => Promise<string | null>;
  remove: (id: string) => Promise<void>;
}

/** The singer list; every operation holds the studio's one busy ref while it runs. */
export function useVocalTracks(busyRef: MutableRefObject<boolean>): VocalTracksHandle {
  const [tracks, setTracks] = useState<VocalTrack[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const hold = useCallback(
    async <T>(work: () => Promise<T>): Promise<T> => {
      busyRef.current = true;
      setBusy(true);
      setError(null);
      try {
        return await work();
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
    },
    [busyRef],
  );

  const dispatch = useCallback((id: string, action: SessionAction) => {
    setTracks((list) => list.map((track) => (track.id === id ? { ...track, session: sessionReducer(track.session, action) } : track)));
  }, []);

  const change = useCallback((id: string, fields: VocalTrackFields) => {
    setTracks((list) => list.map((track) => (track.id === id ? { ...track, ...fields } : track)));
  }, []);

  const importTrack = async (path: string, capabilities: ImplementedFeatures, leadSettings: TuningSettings) => {
    if (busyRef.current || tracks.length >= MAX_SINGERS) return null;
    return hold(async () => {
      const id = newSingerId();
      try {
        const audio = await DesktopService.importVocalTrack({ id, sourcePath: path });
        setTracks((list) => [...list, newVocalTrack(id, audio, capabilities, leadSettings)]);
        return id;
      } catch (failure) {
        setError(normaliseError(failure, 'import_vocal_track').message);
        return null;
      }
    });
  };

  const remove = async (id: string) => {
    if (busyRef.current) return;
    await hold(async () => {
      try {
        await DesktopService.removeVocalTrack(id);
        setTracks((list) => list.filter((track) => track.id !== id));
      } catch (failure) {
        setError(normaliseError(failure, 'remove_vocal_track').message);
      }
    });
  };

  return { tracks, setTracks, busy, error, dispatch, change, importTrack, remove };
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
