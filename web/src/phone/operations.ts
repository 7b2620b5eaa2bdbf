// The phone page's long operations, apart from the component so that they run under test:
// import, open, apply, note preview, save and export. Each takes the one busy guard first (a
// second one meanwhile is refused silently) and shows a failure's message in the error line,
// leaving the loaded vocal, settings and render as they were.
import { cleanSettings, type AudioMetadata, type CorrectedAudio, type PitchAnalysis, type TuningSettings } from '../domain/audio';
import { settingsKey, type SessionAction, type SessionState } from '../domain/session';
import type { Store } from '../store/store';
import type { EngineClient, EngineReply } from './engineClient';
import {
  exportFileName,
  readSessionFile,
  sessionFileName,
  settingsForNewAnalysis,
  writeSessionFile,
  type ReadSession,
} from './sessionFile';
import { FILE_TOO_LARGE, MAX_FILE_BYTES } from './workingCopy';

const READY_STATUS = 'Import a vocal to begin.';
export const IMPORTING_STATUS = 'Reading and analysing vocal…';
const OPENING_STATUS = 'Opening session…';
const APPLYING_STATUS = 'Applying pitch and timing…';
const PREVIEWING_STATUS = 'Preparing edited note…';
const OPENED_STATUS = 'Session opened · Apply to hear saved edits.';
const APPLIED_STATUS = 'Correction ready · compare Original and Corrected.';
export const PLAYING_PREVIEW_STATUS = 'Playing edited note · Apply updates the full vocal.';
const PREVIEWED_STATUS = 'Note previewed · Apply updates the full vocal.';
const SAVED_STATUS = 'Session download prepared. Keep it in Files to reopen later.';

type PhonePanel = 'settings' | 'note' | null;

/** What the page shows besides the session state. */
export interface PhoneUi {
  busy: boolean;
  status: string;
  error: string | null;
  name: string;
  panel: PhonePanel;
  previewOnDrag: boolean;
  loopEnabled: boolean;
  saved: boolean;
  positionSeconds: number;
  playing: boolean;
}

export const INITIAL_UI: PhoneUi = Object.freeze({
  busy: false,
  status: READY_STATUS,
  error: null,
  name: 'Vocal',
  panel: null,
  previewOnDrag: true,
  loopEnabled: true,
  saved: true,
  positionSeconds: 0,
  playing: false,
});

export function uiReducer(ui: PhoneUi, patch: Partial<PhoneUi>): PhoneUi {
  const keys = Object.keys(patch) as (keyof PhoneUi)[];
  return keys.every((key) => ui[key] === patch[key]) ? ui : { ...ui, ...patch };
}

/** A WAV's bytes with the webview's decoding of it. */
interface HeldAudio {
  wav: Uint8Array;
  buffer: AudioBuffer;
}

/** The webview's audio as the operations use it; the page's player provides it. */
interface PhoneMedia {
  makeWorkingCopy(file: Blob): Promise<Uint8Array>;
  decode(bytes: Uint8Array): Promise<AudioBuffer>;
  stop(): void;
  resume(): Promise<void>;
  /** Plays a preview once from its beginning, the position shown from `startSeconds`. */
  playPreview(buffer: AudioBuffer, startSeconds: number, onEnded: () => void): void;
}

export interface PhoneFrame {
  engine: Pick<EngineClient, 'request'>;
  session: Store<SessionState, SessionAction>;
  ui: Store<PhoneUi, Partial<PhoneUi>>;
  media: PhoneMedia;
  /** The working copy, and the latest render or null. */
  audio: { working: HeldAudio | null; render: HeldAudio | null };
  download(bytes: Uint8Array, name: string, type: string): void;
}

/** The audio bytes of a render or preview answer. */
function audioBytes(reply: EngineReply): Uint8Array {
  return reply.audio instanceof ArrayBuffer ? new Uint8Array(reply.audio) : new Uint8Array(0);
}

const messageOf = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

/** Runs `work` under the busy guard; whether it ran. */
async function longOperation(frame: PhoneFrame, status: string, work: () => Promise<void>): Promise<boolean> {
  if (frame.ui.getState().busy) return false;
  frame.ui.dispatch({ busy: true, error: null, status });
  frame.media.stop();
  // Asked for inside the user's press and not awaited: a webview may leave a resume asked for
  // outside a gesture pending for ever, which would hold the page busy.
  void frame.media.resume().catch(() => undefined);
  try {
    await work();
  } catch (failure) {
    frame.ui.dispatch({ error: messageOf(failure) });
  } finally {
    frame.ui.dispatch({ busy: false });
  }
  return true;
}

function analysisOf(state: SessionState): PitchAnalysis | null {
  return state.analysis.kind === 'ready' ? state.analysis.analysis : null;
}

/** Steps shared by import and open: the engine loads the WAV, the page shows the new vocal. */
async function loadVocal(frame: PhoneFrame, wav: Uint8Array, name: string): Promise<PitchAnalysis> {
  const reply = await frame.engine.request({ op: 'load', wav });
  const analysis = reply.analysis as PitchAnalysis;
  const audio = reply.audio as AudioMetadata;
  const buffer = await frame.media.decode(wav);
  frame.audio.working = { wav, buffer };
  frame.audio.render = null;
  frame.session.dispatch({ type: 'import/succeeded', audio: { ...audio, fileName: name } });
  frame.session.dispatch({ type: 'analyse/succeeded', analysis });
  return analysis;
}

function checkSize(file: Blob): void {
  if (file.size > MAX_FILE_BYTES) throw new Error(FILE_TOO_LARGE);
}

export function importVocal(frame: PhoneFrame, file: File): Promise<boolean> {
  return longOperation(frame, IMPORTING_STATUS, async () => {
    checkSize(file);
    const wav = await frame.media.makeWorkingCopy(file);
    const analysis = await loadVocal(frame, wav, file.name);
    frame.ui.dispatch({
      name: file.name,
      positionSeconds: 0,
      saved: false,
      status: `${analysis.notes.length} notes · audio stays on this device`,
    });
  });
}

export function openSession(frame: PhoneFrame, file: File): Promise<boolean> {
  return longOperation(frame, OPENING_STATUS, async () => {
    checkSize(file);
    const saved: ReadSession = readSessionFile(new Uint8Array(await file.arrayBuffer()));
    const analysis = await loadVocal(frame, saved.wav, saved.name);
    // From here on the new vocal stays loaded, with or without its saved edits.
    frame.ui.dispatch({ name: saved.name, positionSeconds: 0, saved: false });
    const settings = settingsForNewAnalysis(saved, analysis);
    frame.session.dispatch({ type: 'edit', settings });
    frame.ui.dispatch({ saved: true, status: OPENED_STATUS });
  });
}

/** The settings the engine used, taken over when they would render differently from `current`. */
function adopt(frame: PhoneFrame, current: TuningSettings, used: unknown): void {
  if (typeof used !== 'object' || used === null || Array.isArray(used)) return;
  const { noteGain: _gain, noteCorrection: _correction, noteLengths: _lengths, ...carried } = used as Record<string, unknown>;
  const merged = { ...current, ...carried } as TuningSettings;
  if (settingsKey(merged) !== settingsKey(current)) frame.session.dispatch({ type: 'edit', settings: merged });
}

export function applyCorrection(frame: PhoneFrame): Promise<boolean> {
  if (analysisOf(frame.session.getState()) === null) return Promise.resolve(false);
  return longOperation(frame, APPLYING_STATUS, async () => {
    const settings = frame.session.getState().settings;
    frame.session.dispatch({ type: 'render/started' });
    try {
      const reply = await frame.engine.request({ op: 'render', settings: cleanSettings(settings) });
      const wav = audioBytes(reply);
      const buffer = await frame.media.decode(wav);
      adopt(frame, settings, reply.settings);
      frame.audio.render = { wav, buffer };
      frame.session.dispatch({ type: 'render/succeeded', render: reply.render as CorrectedAudio });
      frame.ui.dispatch({ status: APPLIED_STATUS, saved: false });
    } catch (failure) {
      frame.session.dispatch({ type: 'render/failed', error: { code: 'invalid_input', operation: 'tune_audio', message: messageOf(failure) } });
      throw failure;
    }
  });
}

/** Changes the settings as the user did: playback stops, the session is no longer saved. */
export function editSettings(frame: PhoneFrame, settings: TuningSettings): void {
  frame.media.stop();
  frame.session.dispatch({ type: 'edit', settings });
  frame.ui.dispatch({ saved: false, error: null });
}

export function previewNote(frame: PhoneFrame, noteId: string): Promise<boolean> {
  if (!frame.ui.getState().previewOnDrag || analysisOf(frame.session.getState()) === null) return Promise.resolve(false);
  return longOperation(frame, PREVIEWING_STATUS, async () => {
    const sent = frame.session.getState().settings;
    const reply = await frame.engine.request({ op: 'preview', noteId, settings: cleanSettings(sent) });
    const now = frame.session.getState().settings;
    // The user has edited meanwhile: this preview no longer sounds like the notes on screen.
    if (now !== sent && JSON.stringify(now) !== JSON.stringify(sent)) return;
    adopt(frame, now, reply.settings);
    const buffer = await frame.media.decode(audioBytes(reply));
    const start = typeof reply.start === 'number' ? reply.start : 0;
    frame.media.playPreview(buffer, start, () => frame.ui.dispatch({ status: PREVIEWED_STATUS }));
    frame.ui.dispatch({ status: PLAYING_PREVIEW_STATUS });
  });
}

export function saveSession(frame: PhoneFrame): void {
  const state = frame.session.getState();
  const analysis = analysisOf(state);
  const working = frame.audio.working;
  if (analysis === null || working === null || frame.ui.getState().busy) return;
  const { name } = frame.ui.getState();
  frame.download(writeSessionFile({ name, settings: state.settings, analysis }, working.wav), sessionFileName(name), 'application/octet-stream');
  frame.ui.dispatch({ saved: true, status: SAVED_STATUS });
}

/** Whether the latest render was made for the settings now on screen. */
export function renderIsCurrent(frame: Pick<PhoneFrame, 'session' | 'audio'>): boolean {
  const { render, settings } = frame.session.getState();
  return frame.audio.render !== null && render.kind === 'done' && settingsKey(render.settings) === settingsKey(settings);
}

export function exportWav(frame: PhoneFrame): void {
  const render = frame.audio.render;
  if (render === null || !renderIsCurrent(frame) || frame.ui.getState().busy) return;
  frame.download(render.wav, exportFileName(frame.ui.getState().name), 'audio/wav');
}
