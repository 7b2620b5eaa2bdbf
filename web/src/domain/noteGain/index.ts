export * from './envelope';
export * from './regions';
export * from './volumeLane';
