// The typed-path dialog's texts, one row per mode: the lead's and the instrumental's audio go to a
// preview first, the others straight to their workflow. The serve-mode save prompt and the voice
// folder reuse the dialog where no chooser exists.

import type { PathPurpose } from '../domain/frame';

export type { PathPurpose };

interface PathDialogTexts {
  title: string;
  hint: string;
  field: string;
  placeholder: string;
  submit: string;
}

const SESSION_PLACEHOLDER = '/home/you/Documents/Vocal.vlsession';
const AUDIO_PLACEHOLDER = '/home/you/Downloads/vocal.wav';
const AUDIO_TITLE = 'Open audio by file path';
const PREVIEW_HINT = 'Paste the full path to a local audio file. You’ll see a preview before importing it.';

export const PATH_DIALOG_TEXTS: Record<PathPurpose, PathDialogTexts> = {
  session: {
    title: 'Open saved session',
    hint: 'Paste the full path to your .vlsession file.',
    field: 'Session file path',
    placeholder: SESSION_PLACEHOLDER,
    submit: 'Open session',
  },
  'save-session': {
    title: 'Save session by file path',
    hint: 'Paste the full path of the .vlsession file to save.',
    field: 'Session file path',
    placeholder: SESSION_PLACEHOLDER,
    submit: 'Save session',
  },
  vocal: { title: AUDIO_TITLE, hint: PREVIEW_HINT, field: 'Audio file path', placeholder: AUDIO_PLACEHOLDER, submit: 'Preview this file' },
  backing: { title: AUDIO_TITLE, hint: PREVIEW_HINT, field: 'Audio file path', placeholder: AUDIO_PLACEHOLDER, submit: 'Preview this file' },
  singer: {
    title: AUDIO_TITLE,
    hint: 'Paste the full path to a vocal WAV. This singer gets separate analysis and tuning controls.',
    field: 'Audio file path',
    placeholder: AUDIO_PLACEHOLDER,
    submit: 'Add vocal track',
  },
  harmony: {
    title: AUDIO_TITLE,
    hint: 'Paste the full path to a local audio file. It is added as a harmony track, playing from the start of your recording.',
    field: 'Audio file path',
    placeholder: AUDIO_PLACEHOLDER,
    submit: 'Add as harmony',
  },
  rvc: {
    title: 'Connect an RVC folder by path',
    hint: 'Paste the full path to the folder that holds your RVC installation and its voice model.',
    field: 'Folder path',
    placeholder: '/home/you/rvc-voice',
    submit: 'Connect',
  },
};
