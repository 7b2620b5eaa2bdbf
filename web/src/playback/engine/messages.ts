// What the engine tells the page when playback cannot go on.
export const MIX_STOPPED = 'The live mix processor stopped. Reopen this session to retry.';
export const MIX_NOT_STARTED = 'The live mix engine could not start. Reopen this session to retry.';
export const ORIGINAL_FAILED = 'The original WAV could not be prepared for playback.';
export const CORRECTED_FAILED = 'The corrected WAV could not be prepared for playback. Try rendering again.';
export const BACKING_FAILED = 'The backing track could not be prepared. Choose another audio file.';
export const PLAY_FAILED = 'Playback could not start. Check the audio output and try again.';
export const MIX_LOADING = 'The mix is still loading.';
export const CHAIN_FAILED = 'A plugin chain could not load.';
