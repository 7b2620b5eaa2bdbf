export * from './time';
export * from './shortcuts';
export * from './actions';
export * from './guards';
export * from './toolbar';
export * from './update';
export * from './workspaces';
