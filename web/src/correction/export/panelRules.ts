// The export panel's rules: when an export may start, why not, what the file will hold, and its
// suggested name and destination check.
import type { ExportView, RenderView } from '../../domain/session';
import { activeChain, exportChainKeys, type MixChains } from './exportChains';
import { MP3_SAMPLE_RATES, formatInfo, type ExportFormat, type ExportOptions, type ExportRange } from './formats';
import {
  IMPORT_FIRST_REASON,
  LOOP_TOO_SHORT_REASON,
  NO_BACKING_REASON,
  destinationSentence,
  mp3RateReason,
} from './texts';

const MIN_RANGE_SECONDS = 0.05;

export type RangeChoice = 'song' | 'loop';

export function effectiveRange(choice: RangeChoice, loop: ExportRange | null): ExportRange | null {
  return choice === 'loop' && loop !== null ? { startSeconds: loop.startSeconds, endSeconds: loop.endSeconds } : null;
}

interface BlockInputs {
  options: ExportOptions;
  hasBacking: boolean;
  sampleRateHz: number | null;
}

/** The first reason that forbids the export, or null. */
export function blockingReason({ options, hasBacking, sampleRateHz }: BlockInputs): string | null {
  if (options.instrumental && !hasBacking) return NO_BACKING_REASON;
  if (formatInfo(options.format).extension === 'mp3' && sampleRateHz !== null && !MP3_SAMPLE_RATES.includes(sampleRateHz)) {
    return mp3RateReason(sampleRateHz);
  }
  if (options.range !== null && options.range.endSeconds - options.range.startSeconds < MIN_RANGE_SECONDS) {
    return LOOP_TOO_SHORT_REASON;
  }
  return null;
}

interface EnableInputs extends BlockInputs {
  view: ExportView;
  render: RenderView;
  hasAudio: boolean;
  canExport: boolean;
}

export function exportEnabled(inputs: EnableInputs): boolean {
  if (blockingReason(inputs) !== null || !inputs.canExport) return false;
  const { view } = inputs;
  if (inputs.options.vocal === 'corrected') {
    return (view.kind === 'ready' || view.kind === 'done' || view.kind === 'error') && inputs.render.kind === 'current';
  }
  return inputs.hasAudio && view.kind !== 'busy';
}

/** The line under the panel's button: the first that applies, or null. */
export function noteUnderButton(inputs: EnableInputs): string | null {
  const blocked = blockingReason(inputs);
  if (blocked !== null) return blocked;
  if (inputs.view.kind === 'unavailable' && inputs.options.vocal === 'corrected') return inputs.view.reason;
  if (inputs.options.vocal === 'original' && !inputs.hasAudio) return IMPORT_FIRST_REASON;
  return null;
}

/**
 * The channels of the file the export writes. The instrumental makes a stereo mix; so does a vocal
 * that is stereo already (its own two channels, or the singers' bus beside it), a corrected vocal
 * with harmony voices panned beside it, or any chain the export renders through, which answers
 * two channels. Mix effects alone keep a mono vocal mono.
 */
function exportChannels(options: ExportOptions, vocalChannels: number, harmonyVoices: number, chains: MixChains | undefined): 1 | 2 {
  const withHarmonies = options.vocal === 'corrected' && harmonyVoices > 0;
  if (options.instrumental || vocalChannels > 1 || withHarmonies) return 2;
  // The harmony and singer chains are left out: with them the file is stereo already.
  const chained = exportChainKeys(options, [], []).some((key) => activeChain(chains, options.effects, key) !== undefined);
  return chained ? 2 : 1;
}

/**
 * `vocalChannels`: the lead's channels, or 2 when unmuted singers join it; `harmonyVoices`: the
 * unmuted harmony tracks; `chains`: the mix's chains, whose active ones the export renders through.
 */
export function summaryLine(options: ExportOptions, vocalChannels: number, harmonyVoices: number, chains?: MixChains): string {
  const stereo = exportChannels(options, vocalChannels, harmonyVoices, chains) === 2;
  const content =
    options.vocal === 'original'
      ? 'original vocal, no pitch or timing changes'
      : options.effects
        ? 'corrected vocal'
        : 'raw corrected vocal';
  const levels = options.effects ? ', with mix effects' : options.instrumental ? ', levels as set' : '';
  return (
    `${stereo ? 'Stereo' : 'Mono'} ${formatInfo(options.format).label} · ${content}` +
    `${options.instrumental ? ' with the instrumental' : ''}${levels}` +
    `${options.range !== null ? ' · loop only' : ''} · new file, never overwrites`
  );
}

export function exportButtonText(options: ExportOptions): string {
  return `Export ${options.instrumental ? 'mix' : 'vocal'}…`;
}

export function defaultFileName(leadFileName: string | null, options: ExportOptions): string {
  const name = leadFileName ?? '';
  const dot = name.lastIndexOf('.');
  const stem = (dot > 0 ? name.slice(0, dot) : dot === 0 ? '' : name) || 'vocal';
  const content =
    options.vocal === 'original'
      ? options.instrumental ? 'original-mix' : 'original'
      : options.instrumental ? 'mix' : 'corrected';
  return `${stem}-${content}${options.range !== null ? '-loop' : ''}.${formatInfo(options.format).extension}`;
}

interface DialogFilter {
  name: string;
  extension: 'wav' | 'mp3';
}

export function dialogFilter(format: ExportFormat): DialogFilter {
  const info = formatInfo(format);
  return { name: info.extension === 'wav' ? `${info.size}-bit WAV` : 'MP3 audio', extension: info.extension };
}

/**
 * The back end writes ".wav" or ".mp3" whatever the bytes hold, so the destination must be
 * absolute and end in the format's own extension (any case) before anything is rendered. Returns
 * the back end's sentence for that one extension, or null.
 */
export function destinationProblem(path: string, format: ExportFormat): string | null {
  const extension = formatInfo(format).extension;
  const refused = destinationSentence(extension);
  if (!path.startsWith('/') || path.endsWith('/')) return refused;
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return refused;
  return name.slice(dot + 1).toLowerCase() === extension ? null : refused;
}
