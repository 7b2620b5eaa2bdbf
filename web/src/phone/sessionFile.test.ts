import { describe, expect, it } from 'vitest';
import type { TuningSettings } from '../domain/audio';
import { notesAnalysis } from '../testing/records';
import { defaultSettings } from '../domain/session';
import {
  DAMAGED_SESSION,
  DAMAGED_SETTINGS,
  exportFileName,
  NOT_A_SESSION,
  NOTES_MISMATCH,
  readSessionFile,
  sessionFileName,
  settingsForNewAnalysis,
  UNSUPPORTED_SESSION,
  writeSessionFile,
} from './sessionFile';


const WAV = new Uint8Array([82, 73, 70, 70, 0, 1, 2, 3]);

/** A file with the magic, the declared length and the given JSON text and tail. */
function framed(n: number, json: string, tail: Uint8Array): Uint8Array {
  const body = new TextEncoder().encode(json);
  const out = new Uint8Array(12 + body.length + tail.length);
  out.set(new TextEncoder().encode('DAZODUVU'));
  new DataView(out.buffer).setUint32(8, n, true);
  out.set(body, 12);
  out.set(tail, 12 + body.length);
  return out;
}

/** A well-framed file around the JSON text. */
const json = (text: string) => framed(new TextEncoder().encode(text).length, text, WAV);

describe('phone session file', () => {
  it('reads back what it wrote, the WAV to the last byte', () => {
    const settings = { ...defaultSettings(), noteOverrides: [{ mode: 'target' as const, noteId: 'analysis-2-note-1', midi: 62 }] };
    const bytes = writeSessionFile({ name: 'take.m4a', settings, analysis: notesAnalysis('analysis-2', 3) }, WAV);
    expect(String.fromCharCode(...bytes.subarray(0, 8))).toBe('DAZODUVU');
    const read = readSessionFile(bytes);
    expect(read).toEqual({ name: 'take.m4a', settings, analysis: notesAnalysis('analysis-2', 3), wav: WAV });
  });

  const valid = JSON.stringify({ version: 1, name: 'v', settings: {}, analysis: {} });
  it.each<[string, Uint8Array, string]>([
    ['fewer than 12 bytes', new TextEncoder().encode('DAZODUVU\0\0\0'), NOT_A_SESSION],
    ['another magic', framed(valid.length, valid, WAV).map((b, i) => (i === 0 ? 65 : b)), NOT_A_SESSION],
    ['a declared JSON of 20,971,521 bytes', framed(20_971_521, valid, WAV), DAMAGED_SESSION],
    ['JSON reaching the end of the file', framed(valid.length, valid, new Uint8Array()), DAMAGED_SESSION],
    ['a declared length past the end', framed(valid.length + 100, valid, WAV), DAMAGED_SESSION],
    ['version 2', json(JSON.stringify({ version: 2, name: 'v', settings: {}, analysis: {} })), UNSUPPORTED_SESSION],
    ['a name that is not text', json(JSON.stringify({ version: 1, name: 3, settings: {}, analysis: {} })), UNSUPPORTED_SESSION],
    ['no analysis', json(JSON.stringify({ version: 1, name: 'v', settings: {} })), UNSUPPORTED_SESSION],
    ['JSON that is not an object', framed(4, 'null', WAV), UNSUPPORTED_SESSION],
  ])('refuses %s', (_name, bytes, message) => {
    expect(() => readSessionFile(bytes)).toThrow(message);
  });

  it('shows the parser message for JSON that does not parse', () => {
    expect(() => readSessionFile(framed(3, '{x}', WAV))).toThrow(SyntaxError);
  });
});

describe('opening saved edits on a new analysis', () => {
  const saved = (settings: unknown, notes = 3) => ({ name: 'v', settings, analysis: notesAnalysis('analysis-2', notes), wav: WAV });

  it('maps the i-th saved note id to the i-th new one in every text at any depth, and nothing else', () => {
    const settings = {
      ...defaultSettings(),
      noteOverrides: [{ mode: 'target', noteId: 'analysis-2-note-2', midi: 64 }],
      noteTiming: [{ noteId: 'analysis-2-note-0', offsetSeconds: 0.1 }],
      deep: { lists: [['analysis-2-note-1', 'analysis-2-note-1x']] },
      profile: 'analysis-2',
    };
    const next = settingsForNewAnalysis(saved(settings), notesAnalysis('analysis-9', 3)) as TuningSettings & Record<string, unknown>;
    expect(next.noteOverrides).toEqual([{ mode: 'target', noteId: 'analysis-9-note-2', midi: 64 }]);
    expect(next.noteTiming).toEqual([{ noteId: 'analysis-9-note-0', offsetSeconds: 0.1 }]);
    expect(next.deep).toEqual({ lists: [['analysis-9-note-1', 'analysis-2-note-1x']] });
    expect(next.profile).toBe('analysis-2');
  });

  it.each<[string, unknown, number, string]>([
    ['a different note count', defaultSettings(), 4, NOTES_MISMATCH],
    ['settings without a list of overrides', { ...defaultSettings(), noteOverrides: null }, 3, DAMAGED_SETTINGS],
    ['a correction amount that is not finite', { ...defaultSettings(), correctionAmount: 'full' }, 3, DAMAGED_SETTINGS],
    ['settings that are a list', [], 3, DAMAGED_SETTINGS],
  ])('refuses %s', (_name, settings, notes, message) => {
    expect(() => settingsForNewAnalysis(saved(settings), notesAnalysis('analysis-9', notes))).toThrow(message);
  });
});

it.each([
  ['take.m4a', 'take.dazoduvu', 'take-corrected.wav'],
  ['my.take.wav', 'my.take.dazoduvu', 'my.take-corrected.wav'],
  ['Vocal', 'Vocal.dazoduvu', 'Vocal-corrected.wav'],
  ['.hidden', '.hidden.dazoduvu', '.hidden-corrected.wav'],
])('names the files of %s', (name, session, exported) => {
  expect(sessionFileName(name)).toBe(session);
  expect(exportFileName(name)).toBe(exported);
});
