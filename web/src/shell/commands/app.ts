import type { AppStatus } from '../../domain/audio';
import { invokeCommand } from './invoke';

export const appCommands = {
  status: () => invokeCommand<AppStatus>('app_status'),
  cancel: () => invokeCommand<void>('cancel_job'),
  closeApp: () => invokeCommand<void>('close_app'),
};
