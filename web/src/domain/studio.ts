// The page's whole state and the one reducer that changes it; each part keeps its own reducer and
// actions, and the root hands every action to each part.
import { connectionReducer, initialConnection, type Connection, type ConnectionAction } from './connection';
import { workReducer, type Work, type WorkAction } from './work';

export interface StudioState {
  readonly connection: Connection;
  /** The long operation holding the page, or null when it is free. */
  readonly work: Work | null;
}

export type StudioAction = ConnectionAction | WorkAction;

export const initialStudioState: StudioState = { connection: initialConnection, work: null };

export function studioReducer(state: StudioState, action: StudioAction): StudioState {
  const connection = connectionReducer(state.connection, action as ConnectionAction);
  const work = workReducer(state.work, action as WorkAction);
  // The same object back when nothing changed, so selectors see no change and nothing re-renders.
  return connection === state.connection && work === state.work ? state : { ...state, connection, work };
}
