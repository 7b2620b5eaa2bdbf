export * from './records';
export * from './errors';
export * from './settings';
export * from './ids';
export * from './rawBodies';
export * from './peaks';
export * from './channels';
export * from './sentence';
