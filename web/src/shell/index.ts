export * from './bridge';
export * from './records';
export * from './desktopService';
export * from './fileDialogs';
export { COMMAND_NAMES, type CommandName } from './commandNames.generated';
