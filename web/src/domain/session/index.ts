export * from './state';
export * from './reducer';
export * from './settingsKey';
export * from './view';
export * from './canonicalJson';
export * from './octaveFold';
export * from './foldedPitch';
