export * from './effectiveNotes';
export * from './operations';
