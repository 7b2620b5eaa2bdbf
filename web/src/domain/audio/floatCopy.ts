// A WAV the webview's decoder misreads, handed to it as the samples the page's reader finds in it.
import { floatWav } from './rawBodies';
import { readWavChannels, type WavLayout } from './wavSamples';

/** Whether a file of `layout` has a float copy: it holds samples, in one or two channels. */
export function hasFloatCopy(layout: WavLayout): boolean {
  return layout.channels <= 2 && layout.frames > 0;
}

/**
 * The samples of `bytes` (of `layout`, `hasFloatCopy`) as the page's reader reads them, in a plain
 * 32-bit float WAV at the file's own rate.
 */
export function floatCopyOf(bytes: Uint8Array, layout: WavLayout): Uint8Array {
  return floatWav(readWavChannels(bytes, layout), layout.sampleRate);
}
