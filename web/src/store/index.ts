export { StoreProvider, createStudioStore, useDispatch, useSelector, useStore, type Dispatch, type StudioStore } from './StoreProvider';
export * from './selectors';
export { cancelGestures, cancelledVocal, createFoldedPitchEffect, loadAppStatus } from './effects';
export { createStore, type Store } from './store';
export { createWorkGuard, type WorkGuard } from './work';
export type { HarmonyVoiceState, PreviewState, Song, SongStructure, SongView } from './song';
export * from './songStore';
export { clickGrid, engineInputs, exportInputs, leadOffSpans, playbackEnabled, sessionUi, songSeconds, type EngineSong } from './outgoing';
