export * from './effectiveNotes';
export * from './operations';
export * from './constraints';
