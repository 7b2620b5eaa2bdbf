// What an export contains and how it is written: the options, the content choices and the formats.

export type ExportFormat = 'wav24' | 'wav16' | 'mp3-320' | 'mp3-192' | 'mp3-128';

export interface ExportRange {
  startSeconds: number;
  endSeconds: number;
}

export interface ExportOptions {
  vocal: 'corrected' | 'original';
  instrumental: boolean;
  effects: boolean;
  format: ExportFormat;
  range: ExportRange | null;
}

export const PLAIN_OPTIONS: Readonly<ExportOptions> = Object.freeze({
  vocal: 'corrected',
  instrumental: false,
  effects: false,
  format: 'wav24',
  range: null,
});

export function isPlain(options: ExportOptions): boolean {
  return (
    options.vocal === 'corrected' &&
    !options.instrumental &&
    !options.effects &&
    options.format === 'wav24' &&
    options.range === null
  );
}

type ContentId = 'vocal' | 'mix' | 'original' | 'original-mix';

interface ContentChoice {
  id: ContentId;
  label: string;
  vocal: ExportOptions['vocal'];
  instrumental: boolean;
}

export const CONTENT_CHOICES: readonly ContentChoice[] = [
  { id: 'vocal', label: 'Corrected vocal', vocal: 'corrected', instrumental: false },
  { id: 'mix', label: 'Corrected vocal + instrumental', vocal: 'corrected', instrumental: true },
  { id: 'original', label: 'Original vocal (untouched)', vocal: 'original', instrumental: false },
  { id: 'original-mix', label: 'Original vocal + instrumental', vocal: 'original', instrumental: true },
];

export function contentOf(options: Pick<ExportOptions, 'vocal' | 'instrumental'>): ContentId {
  return CONTENT_CHOICES.find((choice) => choice.vocal === options.vocal && choice.instrumental === options.instrumental)!.id;
}

interface FormatInfo {
  key: ExportFormat;
  label: string;
  extension: 'wav' | 'mp3';
  /** Bits per sample for WAV, kbps for MP3. */
  size: number;
}

/** In the dialog's order. */
export const FORMATS: readonly FormatInfo[] = [
  { key: 'wav24', label: 'WAV 24-bit', extension: 'wav', size: 24 },
  { key: 'wav16', label: 'WAV 16-bit', extension: 'wav', size: 16 },
  { key: 'mp3-320', label: 'MP3 320 kbps', extension: 'mp3', size: 320 },
  { key: 'mp3-192', label: 'MP3 192 kbps', extension: 'mp3', size: 192 },
  { key: 'mp3-128', label: 'MP3 128 kbps', extension: 'mp3', size: 128 },
];

export function formatInfo(key: ExportFormat): FormatInfo {
  return FORMATS.find((format) => format.key === key)!;
}

export const MP3_SAMPLE_RATES: readonly number[] = [16000, 22050, 24000, 32000, 44100, 48000];
