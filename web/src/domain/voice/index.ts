export { buildRvcHints } from './hints';
export { RvcJobRunner, type RvcJobResult } from './rvcJobRunner';
export { RvcModel, type RvcModelState } from './rvcModel';
export { rvcStatusText, rvcVoiceState, type RvcVoiceInput } from './voiceStatus';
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
