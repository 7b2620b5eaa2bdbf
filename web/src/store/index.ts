export { StoreProvider, createStudioStore, useSelector, useStore, type Dispatch, type StudioStore } from './StoreProvider';
export * from './selectors';
export { cancelGestures, cancelledVocal, createFoldedPitchEffect, loadAppStatus, octaveFoldEffect } from './effects';
export { createStore, type Store } from './store';
export { createWorkGuard, type WorkGuard } from './work';
export { selectSong, type HarmonyVoiceState, type PreviewState, type Song, type SongStructure } from './song';
export * from './songStore';
export { engineInputs, exportInputs, leadOffSpans, playbackEnabled, sessionUi, songSeconds, writtenPianoView, ROLL_DEFAULTS } from './outgoing';
export * from './studioSelectors';
