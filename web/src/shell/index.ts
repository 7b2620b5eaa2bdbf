export * from './bridge';
export * from './records';
export * from './desktopService';
export * from './fileDialogs';
