// Whether the back end answers, and what it says about itself. In serve mode the back end may
// also refuse the page's token: the page's address is from an earlier start of the server, or
// was opened without its token.
import type { AppError, AppStatus } from './audio';

export type Connection =
  | { state: 'loading' }
  | { state: 'ready'; status: AppStatus }
  | { state: 'failed'; error: AppError }
  | { state: 'refused' }
  | { state: 'tokenless' };

export type ConnectionAction =
  | { type: 'connection/statusLoaded'; status: AppStatus }
  | { type: 'connection/statusFailed'; error: AppError }
  | { type: 'connection/tokenRefused' }
  /** Serve mode, at an address without a token: there is none to offer. */
  | { type: 'connection/tokenMissing' }
  /** A new token was read from the address: the status is asked again. */
  | { type: 'connection/tokenChanged' };

const REFUSED: Connection = { state: 'refused' };
const TOKENLESS: Connection = { state: 'tokenless' };
const LOADING: Connection = { state: 'loading' };

export const initialConnection: Connection = LOADING;

export function connectionReducer(state: Connection, action: ConnectionAction): Connection {
  switch (action.type) {
    case 'connection/statusLoaded':
      return { state: 'ready', status: action.status };
    case 'connection/statusFailed':
      // A call refused for the token fails too; the refusal says more than its failure.
      return state.state === 'refused' || state.state === 'tokenless' ? state : { state: 'failed', error: action.error };
    case 'connection/tokenRefused':
      return REFUSED;
    case 'connection/tokenMissing':
      return TOKENLESS;
    case 'connection/tokenChanged':
      return LOADING;
    default:
      return state;
  }
}
