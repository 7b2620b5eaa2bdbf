export { buildRvcHints, type HintsInput } from './hints';
export { RvcJobRunner, type RvcJobResult, type RvcRun } from './rvcJobRunner';
export { RvcModel, type RvcModelServices, type RvcModelState } from './rvcModel';
export { rvcStatusText, rvcVoiceState, type RvcVoiceInput, type RvcVoiceState } from './voiceStatus';
