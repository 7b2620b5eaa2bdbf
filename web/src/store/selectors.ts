import type { Connection } from '../domain/connection';
import type { StudioState } from '../domain/studio';

export const selectConnection = (state: StudioState): Connection => state.connection;
