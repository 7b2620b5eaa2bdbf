export { buildRvcHints, type HintsInput } from './hints';
export { RvcJobRunner, type RvcJobResult, type RvcRun } from './rvcJobRunner';
export { RvcModel, type RvcModelServices, type RvcModelState } from './rvcModel';
export { rvcStatusText, rvcVoiceState, type RvcVoiceInput, type RvcVoiceState } from './voiceStatus';
export {
  conversionEntries,
  conversionScope,
  conversionView,
  runConversion,
  sameWhereSung,
  wantedJobs,
  NEEDS_ORIGINAL_SETUP,
  SUNG_MARGIN_SECONDS,
  WRONG_SHAPE,
  type ConversionContext,
  type ConversionEntry,
  type ConversionHarmony,
  type ConversionServices,
} from './conversion';
