// The page's only way to reach the back end: one method per command, gathered from one module per
// command group. Every failure reaching a caller is an AppError-shaped value, except rvcHarmony's,
// which carries only its message.
import { appCommands } from './commands/app';
import { chainCommands } from './commands/chain';
import { correctionCommands } from './commands/correction';
import { exportCommands } from './commands/export';
import { harmonyCommands } from './commands/harmony';
import { intakeCommands } from './commands/intake';
import { sessionCommands } from './commands/sessions';
import { trackCommands } from './commands/tracks';
import { voiceCommands } from './commands/voice';

export { invokeCommand, normaliseError } from './commands/invoke';

export const DesktopService = {
  ...appCommands,
  ...intakeCommands,
  ...correctionCommands,
  ...exportCommands,
  ...harmonyCommands,
  ...trackCommands,
  ...sessionCommands,
  ...chainCommands,
  ...voiceCommands,
};

export type DesktopServiceApi = typeof DesktopService;
