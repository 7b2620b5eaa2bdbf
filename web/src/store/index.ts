export { StoreProvider, createStudioStore, useDispatch, useSelector, type Dispatch, type StudioStore } from './StoreProvider';
export { selectConnection } from './selectors';
export { createFoldedPitchEffect, loadAppStatus } from './effects';
export { createStore, type Store } from './store';
