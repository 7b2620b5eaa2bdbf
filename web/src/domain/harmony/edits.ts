// Edits of the session's harmony list; every change of a voice goes through these.
import type { TuningSettings } from '../audio';
import type { HarmonyFile, HarmonyTrack } from './model';
import { MAX_HARMONY_TRACKS, newHarmonyTrack, newImportedHarmonyTrack, toggleHarmonyNotes } from './model';

export function addHarmony(tracks: readonly HarmonyTrack[], steps: number, id: string, followChords: boolean): HarmonyTrack[] {
  if (tracks.length >= MAX_HARMONY_TRACKS) return [...tracks];
  return [...tracks, newHarmonyTrack(tracks, steps, id, followChords)];
}

/** With eight voices the file stays stored but no voice is added. */
export function addImportedHarmony(tracks: readonly HarmonyTrack[], id: string, file: HarmonyFile): HarmonyTrack[] {
  if (tracks.length >= MAX_HARMONY_TRACKS) return [...tracks];
  return [...tracks, newImportedHarmonyTrack(tracks, id, file)];
}

/**
 * Merges the patch into the voice, or removes the voice for null. A key patched to undefined is
 * removed, so an optional key such as `rvc` never lingers as an empty entry.
 */
export function changeHarmony(tracks: readonly HarmonyTrack[], id: string, patch: Partial<HarmonyTrack> | null): HarmonyTrack[] {
  if (patch === null) return tracks.filter((track) => track.id !== id);
  return tracks.map((track) => {
    if (track.id !== id) return track;
    const next: Record<string, unknown> = { ...track, ...patch };
    for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
    return next as unknown as HarmonyTrack;
  });
}

/** The file name of an imported path: its last segment, or "Harmony" when that is empty. */
export function harmonyFileName(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  return name === '' ? 'Harmony' : name;
}

/** What the piano roll needs to mark lead notes for the harmony voices. */
export interface HarmonyMarking {
  harmonyChordNotes: readonly string[] | undefined;
  harmonyHoldNotes: readonly string[] | undefined;
  /** Whether the song has chords; undefined while no voice exists, so nothing is offered. */
  harmonyChordAvailable: boolean | undefined;
  /** Whether a voice made from the lead exists: only those voices can keep a note. */
  harmonyHoldAvailable: boolean;
  onHarmonyChordNotes: (noteIds: readonly string[], on: boolean) => void;
  onHarmonyHoldNotes: (noteIds: readonly string[], on: boolean) => void;
}

/**
 * The roll's harmony marking over the current settings: each choice is one undoable settings edit,
 * grouped so that repeated choices of one kind undo together.
 */
export function harmonyMarking(
  settings: TuningSettings,
  tracks: readonly HarmonyTrack[],
  edit: (settings: TuningSettings, group: string) => void,
): HarmonyMarking {
  return {
    harmonyChordNotes: settings.harmonyChordNotes,
    harmonyHoldNotes: settings.harmonyHoldNotes,
    harmonyChordAvailable: tracks.length === 0 ? undefined : (settings.chords?.length ?? 0) > 0,
    harmonyHoldAvailable: tracks.some((track) => track.source === undefined),
    onHarmonyChordNotes: (noteIds, on) => edit(toggleHarmonyNotes(settings, 'harmonyChordNotes', noteIds, on), 'harmony-chord'),
    onHarmonyHoldNotes: (noteIds, on) => edit(toggleHarmonyNotes(settings, 'harmonyHoldNotes', noteIds, on), 'harmony-hold'),
  };
}
