import { describe, expect, it, vi } from 'vitest';
import type { AudioMetadata } from '../domain/audio';
import { notesAnalysis } from '../testing/records';
import { until } from '../testing/until';
import { defaultSessionState, sessionReducer } from '../domain/session';
import { createStore } from '../store/store';
import type { EngineMessage, EngineReply } from './engineClient';
import {
  applyCorrection,
  editSettings,
  exportWav,
  importVocal,
  INITIAL_UI,
  openSession,
  PLAYING_PREVIEW_STATUS,
  previewNote,
  saveSession,
  uiReducer,
  type PhoneFrame,
} from './operations';
import { NOTES_MISMATCH } from './sessionFile';

const ALL = { import: true, analysis: true, tuning: true, playback: true, export: true };


const AUDIO = { assetId: 'asset-1', fileName: 'Vocal.wav', durationSeconds: 30 } as AudioMetadata;

/** A page frame over stand-ins; the engine answers through `answer`, which a test may hold back. */
function frameWith(answer: (message: EngineMessage) => Promise<EngineReply>) {
  const downloads: { bytes: Uint8Array; name: string; type: string }[] = [];
  const played: number[] = [];
  const frame: PhoneFrame = {
    engine: { request: vi.fn(answer) },
    session: createStore(sessionReducer, defaultSessionState(ALL)),
    ui: createStore(uiReducer, INITIAL_UI),
    media: {
      makeWorkingCopy: async (file) => new Uint8Array(await file.arrayBuffer()),
      decode: async () => ({ duration: 30 }) as AudioBuffer,
      stop: vi.fn(),
      resume: () => Promise.reject(new Error('not allowed')),
      playPreview: (_buffer, start) => played.push(start),
    },
    audio: { working: null, render: null },
    download: (bytes, name, type) => downloads.push({ bytes, name, type }),
  };
  return { frame, downloads, played };
}

const loadReply = (notes: number, id = 'analysis-2') => ({ analysis: notesAnalysis(id, notes), audio: AUDIO });

async function imported(notes = 3) {
  const made = frameWith(async (message) => (message.op === 'load' ? loadReply(notes) : { start: 1, settings: {}, audio: new ArrayBuffer(4) }));
  await importVocal(made.frame, new File([new Uint8Array([1, 2, 3])], 'take.m4a'));
  return made;
}

describe('phone operations', () => {
  it('imports a vocal: the status counts its notes and the session is named after the file', async () => {
    const { frame } = await imported(3);
    expect(frame.ui.getState()).toMatchObject({ status: '3 notes · audio stays on this device', name: 'take.m4a', saved: false, busy: false });
    const state = frame.session.getState();
    expect(state.source).toEqual({ kind: 'ready', audio: { ...AUDIO, fileName: 'take.m4a' } });
    expect(state.analysis.kind).toBe('ready');
  });

  it('runs a long operation while the audio resume never settles', async () => {
    const { frame, played } = await imported(3);
    frame.media.resume = () => new Promise<void>(() => {});
    expect(await previewNote(frame, 'analysis-2-note-0')).toBe(true);
    expect(played).toEqual([1]);
    expect(frame.ui.getState().busy).toBe(false);
  });

  it('refuses a second long operation silently while one runs', async () => {
    let release: (reply: EngineReply) => void = () => undefined;
    const { frame } = frameWith((message) =>
      message.op === 'load' ? Promise.resolve(loadReply(2)) : new Promise((resolve) => (release = resolve)),
    );
    await importVocal(frame, new File([new Uint8Array(1)], 'a.wav'));
    const first = previewNote(frame, 'analysis-2-note-0');
    await until(() => expect(frame.engine.request).toHaveBeenCalledTimes(2));
    expect(await previewNote(frame, 'analysis-2-note-1')).toBe(false);
    expect(await applyCorrection(frame)).toBe(false);
    expect(frame.engine.request).toHaveBeenCalledTimes(2);
    release({ start: 0, settings: {}, audio: new ArrayBuffer(0) });
    expect(await first).toBe(true);
    expect(frame.ui.getState().error).toBeNull();
  });

  it('drops a preview answer when the settings changed meanwhile, and plays a current one', async () => {
    let release: (reply: EngineReply) => void = () => undefined;
    const { frame, played } = frameWith((message) =>
      message.op === 'load' ? Promise.resolve(loadReply(2)) : new Promise((resolve) => (release = resolve)),
    );
    await importVocal(frame, new File([new Uint8Array(1)], 'a.wav'));
    const stale = previewNote(frame, 'analysis-2-note-0');
    await until(() => expect(frame.engine.request).toHaveBeenCalledTimes(2));
    editSettings(frame, { ...frame.session.getState().settings, correctionAmount: 0.9 });
    release({ start: 2, settings: {}, audio: new ArrayBuffer(0) });
    await stale;
    expect(played).toEqual([]);
    expect(frame.ui.getState().status).not.toBe(PLAYING_PREVIEW_STATUS);

    const current = previewNote(frame, 'analysis-2-note-0');
    await until(() => expect(frame.engine.request).toHaveBeenCalledTimes(3));
    release({ start: 2.5, settings: {}, audio: new ArrayBuffer(0) });
    await current;
    expect(played).toEqual([2.5]);
    expect(frame.ui.getState().status).toBe(PLAYING_PREVIEW_STATUS);
  });

  it('saves take.m4a as take.dazoduvu and exports the current render as take-corrected.wav', async () => {
    const { frame, downloads } = await imported(2);
    exportWav(frame);
    expect(downloads).toEqual([]);
    frame.engine.request = vi.fn(async () => ({ render: { renderId: 'render-3' }, settings: {}, audio: new Uint8Array([7, 7]).buffer }));
    await applyCorrection(frame);
    exportWav(frame);
    saveSession(frame);
    expect(downloads.map((d) => [d.name, d.type])).toEqual([
      ['take-corrected.wav', 'audio/wav'],
      ['take.dazoduvu', 'application/octet-stream'],
    ]);
    expect(Array.from(downloads[0]!.bytes)).toEqual([7, 7]);
    expect(frame.ui.getState().saved).toBe(true);
    // An edit makes the render stale: nothing to export until Apply again.
    editSettings(frame, { ...frame.session.getState().settings, correctionAmount: 0.2 });
    exportWav(frame);
    expect(downloads).toHaveLength(2);
  });

  it('adopts the settings the engine used only when they would render differently', async () => {
    const { frame } = await imported(2);
    const timing = [{ noteId: 'analysis-2-note-1', offsetSeconds: 0.05 }];
    frame.engine.request = vi.fn(async () => ({ render: { renderId: 'r' }, settings: { noteGain: [{ noteId: 'x', gainDb: 3 }] }, audio: new ArrayBuffer(0) }));
    await applyCorrection(frame);
    expect(frame.session.getState().history.past).toHaveLength(0);
    frame.engine.request = vi.fn(async () => ({ render: { renderId: 'r' }, settings: { noteTiming: timing }, audio: new ArrayBuffer(0) }));
    await applyCorrection(frame);
    expect(frame.session.getState().settings.noteTiming).toEqual(timing);
  });

  it('keeps the vocal, settings and render when an apply fails', async () => {
    const { frame } = await imported(2);
    frame.engine.request = vi.fn(() => Promise.reject(new Error('Invalid or duplicate note timing edit.')));
    await applyCorrection(frame);
    expect(frame.ui.getState().error).toBe('Invalid or duplicate note timing edit.');
    expect(frame.session.getState().render).toMatchObject({ kind: 'error', error: { code: 'invalid_input', operation: 'tune_audio' } });
    expect(frame.session.getState().source.kind).toBe('ready');
  });

  it('opens a saved session onto the new analysis, or loads the vocal alone when the notes differ', async () => {
    const { frame, downloads } = await imported(2);
    const override = { mode: 'target' as const, noteId: 'analysis-2-note-1', midi: 65 };
    editSettings(frame, { ...frame.session.getState().settings, noteOverrides: [override] });
    saveSession(frame);
    const file = new File([downloads[0]!.bytes.slice().buffer], 'take.dazoduvu');

    for (const [notes, error] of [
      [2, null],
      [3, NOTES_MISMATCH],
    ] as const) {
      const reopened = frameWith(async () => loadReply(notes, 'analysis-8'));
      await openSession(reopened.frame, file);
      expect(reopened.frame.ui.getState()).toMatchObject({ error, name: 'take.m4a', saved: error === null });
      expect(reopened.frame.session.getState().source.kind).toBe('ready');
      expect(reopened.frame.session.getState().settings.noteOverrides).toEqual(
        error === null ? [{ ...override, noteId: 'analysis-8-note-1' }] : [],
      );
    }
  });
});
