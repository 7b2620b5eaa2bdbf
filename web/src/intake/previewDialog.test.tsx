// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesReply, installShell, jsonReply, type SentCommand } from '../shell/testBridge';
import { polyfillDialogs } from '../testing/dom';
import { act, render } from '../testing/render';
import { DAMAGED_WAVS } from '../testing/damagedWav';
import { DAMAGED_WAV_HEADER } from '../domain/audio/wavSamples';
import { until } from '../testing/until';
import { AudioPreviewDialog } from './AudioPreviewDialog';

polyfillDialogs();

/** An audio element that has read a two-second file's metadata as soon as it is given one. */
class LoadingAudio {
  /** The length of the file the next element is given, as its header says. */
  static seconds = 2;
  /** The element made last. */
  static last: LoadingAudio | null = null;
  preload = '';
  duration = LoadingAudio.seconds;
  currentTime = 0;
  onloadedmetadata: (() => void) | null = null;
  onerror: (() => void) | null = null;
  ontimeupdate: (() => void) | null = null;
  constructor() {
    LoadingAudio.last = this;
  }
  set src(_url: string) {
    setTimeout(() => this.onloadedmetadata?.(), 0);
  }
  pause() {}
  load() {}
  removeAttribute() {}
}

/** Stands in for the webview's audio: elements as LoadingAudio, object URLs counted in `urls`, contexts made by `context`. */
function stubWebviewAudio(context: () => unknown): Blob[] {
  const urls: Blob[] = [];
  vi.stubGlobal('Audio', LoadingAudio);
  vi.stubGlobal('AudioContext', function AudioContext() {
    return context();
  });
  URL.createObjectURL = (blob: Blob) => {
    urls.push(blob);
    return 'blob:preview';
  };
  URL.revokeObjectURL = () => {};
  return urls;
}

afterEach(() => {
  vi.unstubAllGlobals();
  LoadingAudio.seconds = 2;
});

const NOT_DECODED = 'The waveform could not be decoded on this device. Try a WAV, MP3 or M4A copy.';

/** A context whose decoder answers with a silent mono buffer of `seconds` at 44.1 kHz. */
const decodingContext = (seconds: number) => () => ({
  decodeAudioData: () => Promise.resolve({
    duration: seconds, numberOfChannels: 1, length: Math.round(seconds * 44_100), getChannelData: () => new Float32Array(8),
  }),
  close: () => Promise.resolve(),
});

describe('a preview that cannot be shown', () => {
  // [name, the shell's answer, how the webview's audio context behaves, the alert's text, whether the file reached the webview]
  const cases: [string, (sent: SentCommand) => Response | Promise<Response>, () => unknown, string, boolean][] = [
    ['the webview cannot open an audio context', () => bytesReply(new Uint8Array([1, 2, 3])), () => {
      throw new DOMException('The audio device is not available.', 'NotSupportedError');
    }, NOT_DECODED, true],
    ['the decoder refuses the file', () => bytesReply(new Uint8Array([1, 2, 3])), () => ({
      decodeAudioData: () => Promise.reject(new DOMException('Unable to decode audio data', 'EncodingError')),
      close: () => Promise.resolve(),
    }), NOT_DECODED, true],
    ['the back end cannot read the file', () => jsonReply({ code: 'io', operation: 'preview_audio', message: 'The selected file could not be opened.' }, 500),
      () => ({}), 'The selected file could not be opened.', false],
    // The webview would play and draw these as noise.
    ...DAMAGED_WAVS.map(([name, bytes]): [string, () => Response, () => unknown, string, boolean] =>
      [`a WAV with ${name}`, () => bytesReply(bytes), decodingContext(1), DAMAGED_WAV_HEADER, false]),
  ];
  it.each(cases)('%s', async (_name, answer, context, message, handedOver) => {
    installShell(answer);
    const urls = stubWebviewAudio(context);
    render(<AudioPreviewDialog path="/music/take.wav" purpose="backing" onClose={() => {}} onChooseAnother={() => {}} onImport={() => {}} />);
    const alert = await until(() => {
      const shown = document.querySelector('.audio-preview [role="alert"]');
      expect(shown).not.toBeNull();
      return shown!;
    });
    expect(alert.textContent).toContain('Preview unavailable');
    expect(alert.textContent).toContain(message);
    expect(urls.length > 0).toBe(handedOver);
    const use = [...document.querySelectorAll('.audio-preview button')].find((button) => button.textContent === 'Use as backing track');
    expect(use).toHaveProperty('disabled', true);
  });
});

describe('the preview\'s clock', () => {
  // [the file's length as its header says, as decoded at the context's rate, the length shown]
  const cases: [number, number, string][] = [
    [3.9, 3.9, '0:04'],
    [45, 44.99997732426304, '0:45'],
    [44.4, 44.4, '0:44'],
    [119.5, 119.49999, '2:00'],
  ];
  it.each(cases)('reads a file of %s s (decoded as %s s) as %s, and its position never past that', async (seconds, decoded, shown) => {
    installShell(() => bytesReply(new Uint8Array([1, 2, 3])));
    LoadingAudio.seconds = seconds;
    stubWebviewAudio(decodingContext(decoded));
    render(<AudioPreviewDialog path="/music/take.wav" purpose="vocal" onClose={() => {}} onChooseAnother={() => {}} onImport={() => {}} />);
    const summary = await until(() => {
      const line = [...document.querySelectorAll('.audio-preview p')].find((p) => p.textContent?.includes('Mono'));
      expect(line).toBeDefined();
      return line!;
    });
    expect(summary.textContent).toBe(`${shown} · Mono · Waveform scaled to fit · click to seek`);
    const clock = () => document.querySelector('.audio-preview .btn-row .mono')!.textContent;
    expect(clock()).toBe(`0:00 / ${shown}`);
    // At its end, and past it (an element whose own length runs longer).
    for (const at of [seconds, seconds + 0.6]) {
      const element = LoadingAudio.last!;
      element.currentTime = at;
      act(() => element.ontimeupdate!());
      expect(clock()).toBe(`${shown} / ${shown}`);
    }
  });
});
