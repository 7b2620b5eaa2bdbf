// The page's whole state and the one reducer that changes it; each part keeps its own reducer and
// actions, and the root hands every action to each part.
import { connectionReducer, initialConnection, type Connection, type ConnectionAction } from './connection';

export interface StudioState {
  readonly connection: Connection;
}

export type StudioAction = ConnectionAction;

export const initialStudioState: StudioState = { connection: initialConnection };

export function studioReducer(state: StudioState, action: StudioAction): StudioState {
  const connection = connectionReducer(state.connection, action);
  // The same object back when nothing changed, so selectors see no change and nothing re-renders.
  return connection === state.connection ? state : { ...state, connection };
}
