// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesReply, installShell, jsonReply, type SentCommand } from '../shell/testBridge';
import { polyfillDialogs } from '../testing/dom';
import { render } from '../testing/render';
import { until } from '../testing/until';
import { AudioPreviewDialog } from './AudioPreviewDialog';

polyfillDialogs();

/** An audio element that has read a two-second file's metadata as soon as it is given one. */
class LoadingAudio {
  preload = '';
  duration = 2;
  currentTime = 0;
  onloadedmetadata: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_url: string) {
    setTimeout(() => this.onloadedmetadata?.(), 0);
  }
  pause() {}
  load() {}
  removeAttribute() {}
}

afterEach(() => vi.unstubAllGlobals());

const NOT_DECODED = 'The waveform could not be decoded on this device. Try a WAV, MP3 or M4A copy.';

describe('a preview that cannot be shown', () => {
  // [name, the shell's answer, how the webview's audio context behaves, the alert's text]
  const cases: [string, (sent: SentCommand) => Response | Promise<Response>, () => unknown, string][] = [
    ['the webview cannot open an audio context', () => bytesReply(new Uint8Array([1, 2, 3])), () => {
      throw new DOMException('The audio device is not available.', 'NotSupportedError');
    }, NOT_DECODED],
    ['the decoder refuses the file', () => bytesReply(new Uint8Array([1, 2, 3])), () => ({
      decodeAudioData: () => Promise.reject(new DOMException('Unable to decode audio data', 'EncodingError')),
      close: () => Promise.resolve(),
    }), NOT_DECODED],
    ['the back end cannot read the file', () => jsonReply({ code: 'io', operation: 'preview_audio', message: 'The selected file could not be opened.' }, 500),
      () => ({}), 'The selected file could not be opened.'],
  ];
  it.each(cases)('%s', async (_name, answer, context, message) => {
    installShell(answer);
    vi.stubGlobal('Audio', LoadingAudio);
    vi.stubGlobal('AudioContext', function AudioContext() {
      return context();
    });
    URL.createObjectURL = () => 'blob:preview';
    URL.revokeObjectURL = () => {};
    render(<AudioPreviewDialog path="/music/take.wav" purpose="vocal" onClose={() => {}} onChooseAnother={() => {}} onImport={() => {}} />);
    const alert = await until(() => {
      const shown = document.querySelector('.audio-preview [role="alert"]');
      expect(shown).not.toBeNull();
      return shown!;
    });
    expect(alert.textContent).toContain('Preview unavailable');
    expect(alert.textContent).toContain(message);
  });
});
