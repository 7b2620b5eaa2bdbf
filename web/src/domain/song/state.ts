// The song as the page holds it: its vocals (the lead first, then the singers) with their session
// states, the live mix, the song structure, the roll's saved view and what the studio shows over
// the song. One reducer changes it; every vocal goes through the same session reducer.
import type { NoteGain } from '../audio';
import { DEFAULT_GRID, normaliseGridView, type BarGrid } from '../barGrid';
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
  /** The chain the Chain workspace shows: the one whose row's Effects button was pressed last. */
  chainRequest: string;
  /** Why the last cancel request failed, said in the toolbar's connection status until a reload. */
  cancelFailure: string | null;
}

/** The id of the song's first vocal; singer ids start with "singer-", so none is this. */
export const LEAD_VOCAL = 'lead';

/** The song's first vocal: the lead, which has its session state and no track fields of its own. */
export interface LeadVocal {
  id: typeof LEAD_VOCAL;
  session: SessionState;
}

/** The song's vocals: the lead, then every singer in its track order. */
export type SongVocals = readonly [LeadVocal, ...VocalTrack[]];

/** The lead's session state. */
export function leadVocal(song: { vocals: SongVocals }): SessionState {
  return song.vocals[0].session;
}

const singerLists = new WeakMap<SongVocals, readonly VocalTrack[]>();

/** The singers, the vocals after the lead; the same list for the same vocals, so React can hold it. */
export function singerVocals(song: { vocals: SongVocals }): readonly VocalTrack[] {
  let singers = singerLists.get(song.vocals);
  if (singers === undefined) {
    singers = song.vocals.slice(1) as VocalTrack[];
    singerLists.set(song.vocals, singers);
  }
  return singers;
}

/** The vocals of a lead and its singers. */
export function songVocals(lead: SessionState, singers: readonly VocalTrack[] = []): SongVocals {
  return [{ id: LEAD_VOCAL, session: lead }, ...singers];
}

export interface SongState {
  vocals: SongVocals;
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
  chainRequest: 'vocal',
  cancelFailure: null,
});

export const initialSong: SongState = Object.freeze({
  vocals: songVocals(defaultSessionState(NO_CAPABILITIES)),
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
  | { type: 'singers/set'; singers: readonly VocalTrack[] }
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

/**
 * The song structure a saved roll view carries, for a session being opened. An older view gives
 * its meter as beats per bar, which stands for that many quarter notes.
 */
export function restoredStructure(view: PianoView | null): SongStructure {
  return {
    grid: view === null ? DEFAULT_GRID : normaliseGridView(view),
    pickupBeats: view?.barOffsetBeats ?? 0,
  };
}

function changedView(view: StudioView, patch: Partial<StudioView>): StudioView {
  const keys = Object.keys(patch) as (keyof StudioView)[];
  return keys.every((key) => view[key] === patch[key]) ? view : { ...view, ...patch };
}

function updateSinger(state: SongState, id: string, update: (track: VocalTrack) => VocalTrack): SongState {
  let changed = false;
  const [lead, ...singers] = state.vocals;
  const next = singers.map((track) => {
    if (track.id !== id) return track;
    const changedTrack = update(track);
    changed ||= changedTrack !== track;
    return changedTrack;
  });
  return changed ? { ...state, vocals: [lead, ...next] } : state;
}

export function songReducer(state: SongState, action: SongAction): SongState {
  switch (action.type) {
    case 'lead': {
      const [lead, ...singers] = state.vocals;
      const session = sessionReducer(lead.session, action.action);
      return session === lead.session ? state : { ...state, vocals: [{ ...lead, session }, ...singers] };
    }
    case 'singer':
      return updateSinger(state, action.id, (track) => {
        const session = sessionReducer(track.session, action.action);
        return session === track.session ? track : { ...track, session };
      });
    case 'singers/set':
      return action.singers === singerVocals(state) ? state : { ...state, vocals: [state.vocals[0], ...action.singers] };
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
