// Whether the back end answers, and what it says about itself.
import type { AppError, AppStatus } from './audio';

export type Connection =
  | { state: 'loading' }
  | { state: 'ready'; status: AppStatus }
  | { state: 'failed'; error: AppError };

export type ConnectionAction =
  | { type: 'connection/statusLoaded'; status: AppStatus }
  | { type: 'connection/statusFailed'; error: AppError };

export const initialConnection: Connection = { state: 'loading' };

export function connectionReducer(state: Connection, action: ConnectionAction): Connection {
  switch (action.type) {
    case 'connection/statusLoaded':
      return { state: 'ready', status: action.status };
    case 'connection/statusFailed':
      return { state: 'failed', error: action.error };
    default:
      return state;
  }
}
