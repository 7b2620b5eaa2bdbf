// The song as the page holds it: its vocals (the lead first, then the singers) with their session
// states, the live mix, the song structure, the roll's saved view and what the studio shows over
// the song. One reducer changes it; every vocal goes through the same session reducer.
import type { NoteGain } from '../audio';
import { DEFAULT_GRID, normaliseGridView, type BarGrid } from '../barGrid';
import { patched } from '../patch';
import type { PathPurpose, SessionAction as FrameSessionAction, Workspace } from '../frame';
import {
  INITIAL_MIX,
  LEAD_VOCAL,
  NO_CAPABILITIES,
  defaultSessionState,
  retainedAudio,
  sessionReducer,
  songLength,
  type LiveBacking,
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

/** The song's first vocal: the lead, which has its session state and no track fields of its own. */
interface LeadVocal {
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

/**
 * The mix's backing under an id that changes with each loaded file, so the same file loaded again
 * is decoded again while a new staged id or name alone decodes nothing.
 */
export interface SongBacking extends LiveBacking {
  id: string;
}

export interface SongState {
  vocals: SongVocals;
  mix: LiveMixSettings;
  /** The mix's backing with its decoding id; follows `mix.backing`. */
  backing: SongBacking | null;
  /** Counts the backings that came without an id (an opened session's), to name each anew. */
  backingSerial: number;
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

const INITIAL_VIEW: StudioView = Object.freeze({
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
  backing: null,
  backingSerial: 0,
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
  /** `backingId` names a newly loaded backing's bytes; without it new bytes get an id of their own. */
  | { type: 'mix/set'; mix: LiveMixSettings; backingId?: string }
  /** An opened session replaces the lead, the singers, the mix and the roll's view at once. */
  | { type: 'song/opened'; lead: SessionState; singers: readonly VocalTrack[]; mix: LiveMixSettings; view: PianoView | null }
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

function restoredPiano(state: SongState, view: PianoView | null): SongState {
  return { ...state, piano: view, structure: restoredStructure(view), rollGeneration: state.rollGeneration + 1 };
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

/** The backing as `mix.backing` holds it now, keeping its id while the bytes stay the same. */
function followBacking(state: SongState, givenId: string | undefined): SongState {
  const live = state.mix.backing;
  const held = state.backing;
  if (live === null) return held === null ? state : { ...state, backing: null };
  if (givenId === undefined && held !== null && held.bytes === live.bytes) {
    // The same file: its name or staged id may have changed, never its decoding id.
    const same = held.fileName === live.fileName && held.stagedId === live.stagedId;
    return same ? state : { ...state, backing: { ...live, id: held.id } };
  }
  if (givenId !== undefined) return { ...state, backing: { ...live, id: givenId } };
  const serial = state.backingSerial + 1;
  return { ...state, backing: { ...live, id: `backing-session-${serial}` }, backingSerial: serial };
}

function singerIds(state: SongState): string {
  return singerVocals(state).map((track) => track.id).join('\n');
}

/** A removed singer's chain goes with it. */
function dropGoneChains(state: SongState): SongState {
  const chains = state.mix.vocalChains;
  if (chains === undefined) return state;
  const ids = new Set(singerVocals(state).map((track) => track.id));
  const kept = Object.entries(chains).filter(([id]) => ids.has(id));
  if (kept.length === Object.keys(chains).length) return state;
  const { vocalChains: _dropped, ...rest } = state.mix;
  return { ...state, mix: kept.length === 0 ? rest : { ...rest, vocalChains: Object.fromEntries(kept) } };
}

/** The loop stays inside the song: cut at its end, or gone when it starts past it. */
function loopInsideSong(state: SongState): SongState {
  const lead = leadVocal(state);
  const loop = lead.review.loop;
  const recording = retainedAudio(lead);
  if (loop === null || recording === null) return state;
  const end = songLength(recording.durationSeconds, singerVocals(state));
  if (loop.endSeconds <= end) return state;
  const session = sessionReducer(lead, { type: 'review/loop', loop: loop.startSeconds >= end ? null : { ...loop, endSeconds: end } });
  const [first, ...singers] = state.vocals;
  return session === lead ? state : { ...state, vocals: [{ ...first, session }, ...singers] };
}

/** What holds after every change of the song, whichever part changed. */
function withInvariants(next: SongState, before: SongState, action: SongAction): SongState {
  let state = next;
  if (singerIds(state) !== singerIds(before)) state = dropGoneChains(state);
  state = loopInsideSong(state);
  if (state.mix.backing !== before.mix.backing || state.backing?.bytes !== state.mix.backing?.bytes) {
    state = followBacking(state, action.type === 'mix/set' ? action.backingId : undefined);
  }
  return state;
}

export function songReducer(state: SongState, action: SongAction): SongState {
  const next = songStep(state, action);
  return next === state ? state : withInvariants(next, state, action);
}

function songStep(state: SongState, action: SongAction): SongState {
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
      return restoredPiano(state, action.view);
    case 'song/opened':
      return restoredPiano(
        { ...state, vocals: songVocals(action.lead, action.singers), mix: action.mix },
        action.view,
      );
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
      const view = patched(state.view, action.view);
      return view === state.view ? state : { ...state, view };
    }
    default:
      return state;
  }
}
