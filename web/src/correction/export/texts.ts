// Every sentence the export path shows, in one place.

export const NO_BACKING_REASON = 'Add an instrumental in Tracks to export it with the vocal.';
export const LOOP_TOO_SHORT_REASON = 'The loop selection is too short to export.';
export const IMPORT_FIRST_REASON = 'Import a vocal first.';

export function mp3RateReason(sampleRateHz: number): string {
  return `MP3 supports up to 48 kHz; this recording is ${sampleRateHz / 1000} kHz. Choose WAV.`;
}

export const OUTPUT_HELP =
  'Every export is a new file; nothing is overwritten. Corrected vocal is the raw render unless you add effects. ' +
  'Original vocal is the imported recording with no pitch or timing changes. An instrumental is added aligned and ' +
  'levelled as you hear it. The metronome is never included.';
export const EFFECTS_DESCRIPTION =
  'Each vocal track’s effects chain, instrumental and master, plus saved EQ, compression and ducking. ' +
  'The lead’s chain applies only to corrected vocal.';
export const SINGERS_NOTE =
  'Includes all unmuted singers with their own tuning, levels, pan and start offsets. Choose Original vocal to use ' +
  'their original recordings. Apply each singer’s correction before exporting corrected vocals.';
export const SAVED_TITLE = 'Saved as a separate file';
export const DESTINATION_LABEL = 'Destination file';
/** The example folder of the destination field's placeholder. */
export const EXAMPLE_FOLDER = '/home/you/Music';

export const HARMONIES_NOT_READY =
  'Harmony voices are not ready. Wait for RVC, select Native after a failed conversion, or mute voices you want to leave out.';
export const SINGER_NOT_APPLIED =
  'Apply correction for each edited singer before exporting, or mute that singer to leave them out.';
export const JOB_NO_BACKING = 'Add an instrumental in Tracks before exporting it with the vocal.';

export const MIX_NO_BACKING = 'Add an instrumental in Tracks before exporting a mix.';
export const EMPTY_RANGE = 'The chosen range holds no audio.';
export const ENCODING_FAILED = 'Encoding failed.';
export const ENCODER_NOT_STARTED = 'The encoder could not start.';

/** The back end's refusal of a destination, for the one extension the format writes. */
export function destinationSentence(extension: string): string {
  return `Choose an absolute destination ending in .${extension}.`;
}

export const STEP = {
  writingWav: 'Writing WAV…',
  capturing: 'Capturing plugin settings…',
  loading: 'Loading and aligning audio…',
  renderingMix: 'Rendering mix…',
  renderingVocal: 'Rendering vocal…',
  renderingMaster: 'Rendering master chain…',
  renderingChains: 'Rendering vocal and instrumental chains…',
  renderingVocalChain: 'Rendering vocal chain…',
  renderingInstrumentalChain: 'Rendering instrumental chain…',
  renderingHarmonyBus: 'Rendering harmony bus chain…',
  encodingMp3: 'Encoding MP3…',
  encodingWav: 'Encoding WAV…',
  saving: 'Saving file…',
} as const;

export function singerEffectsStep(name: string): string {
  return `Rendering ${name} effects…`;
}

export function harmonyVoicesStep(count: number): string {
  return `Rendering ${count} harmony voices…`;
}
