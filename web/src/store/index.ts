export { StoreProvider, createStudioStore, useDispatch, useSelector, useStore, type Dispatch, type StudioStore } from './StoreProvider';
export * from './selectors';
export { cancelGestures, cancelledVocal, createFoldedPitchEffect, loadAppStatus, octaveFoldEffect } from './effects';
export { createStore, type Store } from './store';
export { createWorkGuard, type WorkGuard } from './work';
export { selectSong, type HarmonyVoiceState, type PreviewState, type Song, type SongStructure, type SongView } from './song';
export * from './songStore';
export { clickGrid, engineInputs, exportInputs, leadOffSpans, playbackEnabled, sessionUi, songSeconds, writtenPianoView, ROLL_DEFAULTS, type EngineSong } from './outgoing';
export * from './studioSelectors';
