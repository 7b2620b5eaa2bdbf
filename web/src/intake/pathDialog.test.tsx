// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { polyfillDialogs } from '../testing/dom';
import { act, render } from '../testing/render';
import { OpenByPathDialog } from './OpenByPathDialog';
import type { PathPurpose } from './pathDialogTexts';

polyfillDialogs();

const AUDIO = 'Open audio by file path';
const PREVIEW = 'Paste the full path to a local audio file. You’ll see a preview before importing it.';

describe('OpenByPathDialog', () => {
  it.each<[PathPurpose, string, string, string, string, string]>([
    ['session', 'Open saved session', 'Paste the full path to your .vlsession file.', 'Session file path', '/home/you/Documents/Vocal.vlsession', 'Open session'],
    ['vocal', AUDIO, PREVIEW, 'Audio file path', '/home/you/Downloads/vocal.wav', 'Preview this file'],
    ['backing', AUDIO, PREVIEW, 'Audio file path', '/home/you/Downloads/vocal.wav', 'Preview this file'],
    ['singer', AUDIO, 'Paste the full path to a vocal WAV. This singer gets separate analysis and tuning controls.', 'Audio file path', '/home/you/Downloads/vocal.wav', 'Add vocal track'],
    ['harmony', AUDIO, 'Paste the full path to a local audio file. It is added as a harmony track, playing from the start of your recording.', 'Audio file path', '/home/you/Downloads/vocal.wav', 'Add as harmony'],
  ])('mode %s', (purpose, title, hint, field, placeholder, submit) => {
    render(<OpenByPathDialog purpose={purpose} onClose={() => {}} onChoose={() => {}} />);
    const dialog = document.querySelector('dialog')!;
    expect(dialog.classList.contains('audio-preview')).toBe(true);
    expect(dialog.querySelector('h2')!.textContent).toBe(title);
    const input = dialog.querySelector('input')!;
    expect(document.getElementById(input.getAttribute('aria-describedby')!)!.textContent).toBe(hint);
    expect(input.closest('label')!.querySelector('.field-label')!.textContent).toBe(field);
    expect(input.placeholder).toBe(placeholder);
    expect(document.activeElement).toBe(input);
    const buttons = Array.from(dialog.querySelectorAll('button'), (button) => button.textContent);
    expect(buttons).toEqual(['Cancel', submit]);
  });

  it('submits the trimmed path and refuses a blank one', () => {
    const onChoose = vi.fn();
    render(<OpenByPathDialog purpose="vocal" onClose={() => {}} onChoose={onChoose} />);
    const input = document.querySelector('input')!;
    const submit = document.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    const type = (text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type('   ');
    expect(submit.disabled).toBe(true);
    type('  /home/you/take.wav  ');
    expect(submit.disabled).toBe(false);
    act(() => submit.click());
    expect(onChoose).toHaveBeenCalledWith('/home/you/take.wav');
  });
});
