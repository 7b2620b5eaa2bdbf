export * from './envelope';
export * from './regions';
