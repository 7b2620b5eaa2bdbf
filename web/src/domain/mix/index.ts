export * from './stages';
export * from './messages';
