// What a harmony's voice-conversion status shows: its state and its one-line text.
import type { RvcStatus } from './records';

type RvcVoiceState = 'loading' | 'off' | 'error' | 'ready' | 'rendering' | 'waiting';

export interface RvcVoiceInput {
  /** The harmony's voice choice; absent for the native voice. */
  choice: RvcStatus | undefined;
  connected: RvcStatus | null;
  modelLoading: boolean;
  modelError: string | null;
  /** The voice view's conversion fields. */
  rvcStatus?: 'ready' | 'rendering' | 'error';
  rvcError?: string;
  /** The view plays an earlier voice while the new one converts. */
  updating?: boolean;
  /** The native voice is still waiting for the corrected lead. */
  nativeWaiting?: boolean;
}

export function choiceMatches(input: Pick<RvcVoiceInput, 'choice' | 'connected'>): boolean {
  return input.choice !== undefined && input.connected !== null && input.choice.modelKey === input.connected.modelKey;
}

export function rvcVoiceState(input: RvcVoiceInput): RvcVoiceState {
  if (input.modelLoading) return 'loading';
  if (input.choice === undefined) return 'off';
  if (!choiceMatches(input) || input.rvcError !== undefined || input.modelError !== null) return 'error';
  return input.rvcStatus ?? 'waiting';
}

export function rvcStatusText(input: RvcVoiceInput): string {
  const state = rvcVoiceState(input);
  if (state === 'loading') return 'Checking saved connection';
  if (state === 'off') return 'Native voice selected';
  if (state === 'error') return 'RVC needs attention';
  if (state === 'ready') return 'RVC audio ready';
  if (input.nativeWaiting === true) return 'Waiting for the corrected lead';
  if (input.rvcStatus !== undefined) return input.updating === true ? 'Updating changed audio' : 'Loading or preparing RVC audio';
  return 'Preparing harmony audio';
}
