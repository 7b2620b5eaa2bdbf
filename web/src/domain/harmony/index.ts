export * from './model';
export * from './texts';
export * from './voiceAudio';
export * from './voiceKeys';
export * from './edits';
export * from './voice';
