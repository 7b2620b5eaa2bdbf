// The song as the page holds it: the lead and the singers with their session states, the live
// mix, the song structure, the roll's saved view and what the studio shows over the song. One
// reducer changes it; the lead and every singer go through the same session reducer.
import type { NoteGain } from '../audio';
import { DEFAULT_GRID, type BarGrid } from '../barGrid';
import type { PathPurpose, SessionAction as FrameSessionAction, Workspace } from '../frame';
import {
  INITIAL_MIX,
  NO_CAPABILITIES,
  defaultSessionState,
  sessionReducer,
  type LiveMixSettings,
  type PianoView,
  type SessionAction,
  type SessionState,
  type VocalTrack,
  type VocalTrackFields,
} from '../session';

/** Meter, short bars and the pickup (bars start this many beats after the first beat). */
export interface SongStructure {
  grid: BarGrid;
  pickupBeats: number;
}

export const DEFAULT_STRUCTURE: SongStructure = Object.freeze({ grid: DEFAULT_GRID, pickupBeats: 0 });

/** What the studio shows over the song: the workspace, the vocal the roll edits, the dialogs. */
export interface StudioView {
  workspace: Workspace;
  /** The singer the roll edits instead of the lead. */
  editingSingerId: string | null;
  aboutOpen: boolean;
  exportOpen: boolean;
  pathDialog: PathPurpose | null;
  /** The file the audio preview dialog shows, and what it would be imported as. */
  previewPath: string | null;
  previewPurpose: 'vocal' | 'backing';
  /** The save prompt before New project, Open, close or an update install. */
  pendingConfirm: FrameSessionAction | null;
  /** The workspace takes no input while an apply's note timing is resolved. */
  inert: boolean;
  /** Where the lead's typed path pointed: without a chooser, files the page suggests go beside it. */
  leadFolder: string | null;
}

export interface SongState {
  lead: SessionState;
  singers: VocalTrack[];
  mix: LiveMixSettings;
  structure: SongStructure;
  /** The beat grid detected on the backing, on the backing's own timeline. */
  beats: { bpm: number; phase: number } | null;
  /** The roll's saved view; its meter, short bars and pickup are read from `structure`. */
  piano: PianoView | null;
  /** Grows whenever the roll is rebuilt from a new song or an opened session. */
  rollGeneration: number;
  /** Note volumes while a volume handle is dragged, laid over the stored ones. */
  volumePreview: readonly NoteGain[] | null;
  harmonyImport: { importing: boolean; error: string | null };
  view: StudioView;
}

export const INITIAL_VIEW: StudioView = Object.freeze({
  workspace: 'piano',
  editingSingerId: null,
  aboutOpen: false,
  exportOpen: false,
  pathDialog: null,
  previewPath: null,
  previewPurpose: 'vocal',
  pendingConfirm: null,
  inert: false,
  leadFolder: null,
});

export const initialSong: SongState = Object.freeze({
  lead: defaultSessionState(NO_CAPABILITIES),
  singers: [],
  mix: INITIAL_MIX,
  structure: DEFAULT_STRUCTURE,
  beats: null,
  piano: null,
  rollGeneration: 0,
  volumePreview: null,
  harmonyImport: { importing: false, error: null },
  view: INITIAL_VIEW,
});

export type SongAction =
  | { type: 'lead'; action: SessionAction }
  | { type: 'singer'; id: string; action: SessionAction }
  | { type: 'singers/set'; singers: VocalTrack[] }
  | { type: 'singer/changed'; id: string; fields: VocalTrackFields }
  | { type: 'mix/set'; mix: LiveMixSettings }
  | { type: 'structure/set'; structure: SongStructure }
  | { type: 'beats/detected'; beats: { bpm: number; phase: number } | null }
  | { type: 'piano/viewed'; view: PianoView | null }
  | { type: 'piano/restored'; view: PianoView | null }
  | { type: 'song/reset' }
  | { type: 'volume/preview'; gains: readonly NoteGain[] | null }
  | { type: 'harmony/import'; importing?: boolean; error?: string | null }
  | { type: 'view/changed'; view: Partial<StudioView> };

/** The song structure a saved roll view carries, for a session being opened. */
export function restoredStructure(view: PianoView | null): SongStructure {
  return {
    grid: { meter: view?.meter ?? DEFAULT_GRID.meter, shortBars: view?.shortBars ?? DEFAULT_GRID.shortBars },
    pickupBeats: view?.barOffsetBeats ?? 0,
  };
}

function changedView(view: StudioView, patch: Partial<StudioView>): StudioView {
  const keys = Object.keys(patch) as (keyof StudioView)[];
  return keys.every((key) => view[key] === patch[key]) ? view : { ...view, ...patch };
}

function updateSinger(state: SongState, id: string, update: (track: VocalTrack) => VocalTrack): SongState {
  let changed = false;
  const singers = state.singers.map((track) => {
    if (track.id !== id) return track;
    const next = update(track);
    changed ||= next !== track;
    return next;
  });
  return changed ? { ...state, singers } : state;
}

export function songReducer(state: SongState, action: SongAction): SongState {
  switch (action.type) {
    case 'lead': {
      const lead = sessionReducer(state.lead, action.action);
      return lead === state.lead ? state : { ...state, lead };
    }
    case 'singer':
      return updateSinger(state, action.id, (track) => {
        const session = sessionReducer(track.session, action.action);
        return session === track.session ? track : { ...track, session };
      });
    case 'singers/set':
      return action.singers === state.singers ? state : { ...state, singers: action.singers };
    case 'singer/changed':
      return updateSinger(state, action.id, (track) => ({ ...track, ...action.fields }));
    case 'mix/set':
      return action.mix === state.mix ? state : { ...state, mix: action.mix };
    case 'structure/set':
      return action.structure === state.structure ? state : { ...state, structure: action.structure };
    case 'beats/detected':
      return action.beats === state.beats ? state : { ...state, beats: action.beats };
    case 'piano/viewed':
      return action.view === state.piano ? state : { ...state, piano: action.view };
    case 'piano/restored':
      return {
        ...state,
        piano: action.view,
        structure: restoredStructure(action.view),
        rollGeneration: state.rollGeneration + 1,
      };
    case 'song/reset':
      return {
        ...state,
        mix: INITIAL_MIX,
        structure: DEFAULT_STRUCTURE,
        piano: null,
        rollGeneration: state.rollGeneration + 1,
      };
    case 'volume/preview':
      return action.gains === state.volumePreview ? state : { ...state, volumePreview: action.gains };
    case 'harmony/import': {
      const next = {
        importing: action.importing ?? state.harmonyImport.importing,
        error: action.error === undefined ? state.harmonyImport.error : action.error,
      };
      return next.importing === state.harmonyImport.importing && next.error === state.harmonyImport.error
        ? state
        : { ...state, harmonyImport: next };
    }
    case 'view/changed': {
      const view = changedView(state.view, action.view);
      return view === state.view ? state : { ...state, view };
    }
    default:
      return state;
  }
}
