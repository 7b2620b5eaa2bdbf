// The phone edition: one vocal edited on the device. The engine runs in a worker; the session
// state, the piano roll and the note inspector are the main page's own.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import { NoteInspector } from '../correction/NoteInspector';
import { PianoRoll, type PianoSavedView } from '../correction/roll/PianoRoll';
import { DEFAULT_METER } from '../domain/barGrid';
import { PITCH_CLASSES, type NoteOverride, type PitchClass, type Scale, type TuningSettings } from '../domain/audio';
import { formatClock } from '../domain/format';
import { applyNoteEdit, noteNumbers, originalPitch, resetTiming, type NoteEditOperation } from '../domain/noteEdits';
import { defaultSessionState, sessionReducer, sessionView, type SessionAction, type SessionState } from '../domain/session';
import { createStore, type Store } from '../store/store';
import { Button } from '../ui';
import { createEngineClient, startEngineWorker, type EngineClient, type EngineWorker } from './engineClient';
import {
  applyCorrection,
  editSettings,
  exportWav,
  importVocal,
  INITIAL_UI,
  openSession,
  previewNote,
  renderIsCurrent,
  saveSession,
  uiReducer,
  type PhoneFrame,
  type PhoneUi,
} from './operations';
import { createPhonePlayer, type PhonePlayer } from './player';
import { makeWorkingCopy } from './workingCopy';

const ALL_CAPABILITIES = { import: true, analysis: true, tuning: true, playback: true, export: true };
const DOWNLOAD_URL_LIFETIME_MS = 60_000;
const POSITION_REFRESH_MS = 50;
const FIRST_VIEW_SECONDS = 8;
const EDIT_HINT =
  'Drag vertically for pitch or horizontally for timing. Direction locks after the first movement. Drag empty space to loop the exact selection. Apply before exporting.';

/** Saves bytes through a temporary object address, released a minute later. */
function download(bytes: Uint8Array, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes.slice().buffer], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
}

interface Phone {
  frame: PhoneFrame;
  player: PhonePlayer;
  /** The engine of the mounted page; the frame's requests go to whichever is current. */
  engine: { current: EngineClient };
}

function createPhone(): Phone {
  const player = createPhonePlayer();
  const engine = { current: createEngineClient(null) };
  const session: Store<SessionState, SessionAction> = createStore(sessionReducer, defaultSessionState(ALL_CAPABILITIES));
  const ui: Store<PhoneUi, Partial<PhoneUi>> = createStore(uiReducer, INITIAL_UI);
  const stop = () => {
    player.stop();
    ui.dispatch({ playing: false });
  };
  const frame: PhoneFrame = {
    engine: { request: (message) => engine.current.request(message) },
    session,
    ui,
    audio: { working: null, render: null },
    download,
    media: {
      makeWorkingCopy: (file) =>
        makeWorkingCopy(file, {
          decode: (bytes) => player.decode(new Uint8Array(bytes), true),
          offline: (channels, frames, rate) => new OfflineAudioContext(channels, frames, rate),
        }),
      decode: (bytes) => player.decode(bytes),
      stop,
      resume: () => player.resume(),
      playPreview: (buffer, startSeconds, onEnded) => {
        player.playOnce(buffer, startSeconds, () => {
          ui.dispatch({ playing: false });
          onEnded();
        });
        ui.dispatch({ playing: true, positionSeconds: startSeconds });
      },
    },
  };
  return { frame, player, engine };
}

function useStore<S>(store: Store<S, never> | Store<S, unknown>): S {
  return useSyncExternalStore(store.subscribe, store.getState);
}

/** The chosen file, with the chooser cleared so that the same file can be chosen again. */
function chosen(event: ChangeEvent<HTMLInputElement>): File | null {
  const file = event.currentTarget.files?.[0] ?? null;
  event.currentTarget.value = '';
  return file;
}

function percent(fraction: number): number {
  return Math.round(Math.min(Math.max(fraction, 0), 1) * 100);
}

export function PhonePage({ startWorker = startEngineWorker }: { startWorker?: () => EngineWorker | null }) {
  const [phone] = useState(createPhone);
  const { frame, player } = phone;
  const state = useStore(frame.session as Store<SessionState, unknown>);
  const ui = useStore(frame.ui as Store<PhoneUi, unknown>);
  const [notePanel, setNotePanel] = useState<HTMLDivElement | null>(null);
  const [selectedIds, setSelectedIds] = useState<readonly string[]>([]);

  // The worker lives while the page is mounted; leaving fails what still waits with "Editor closed.".
  useEffect(() => {
    const engine = createEngineClient(startWorker());
    phone.engine.current = engine;
    return () => {
      engine.close();
      phone.frame.media.stop();
      phone.player.close();
    };
  }, [phone, startWorker]);

  const view = sessionView(state);
  const analysis = state.analysis.kind === 'ready' ? state.analysis.analysis : null;
  const hasAudio = state.source.kind === 'ready' && frame.audio.working !== null;
  const settings = state.settings;
  const renderCurrent = renderIsCurrent(frame);
  const renderStale = state.render.kind === 'done' && !renderCurrent;
  const duration = (state.review.source === 'corrected' ? frame.audio.render?.buffer : frame.audio.working?.buffer)?.duration ?? 0;
  const loop = state.review.loop;

  useEffect(() => {
    if (ui.saved || !hasAudio) return undefined;
    const confirmLeaving = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', confirmLeaving);
    return () => window.removeEventListener('beforeunload', confirmLeaving);
  }, [ui.saved, hasAudio]);

  useEffect(() => {
    if (!ui.playing) return undefined;
    const timer = setInterval(() => {
      const at = player.position();
      if (at !== null) frame.ui.dispatch({ positionSeconds: at });
    }, POSITION_REFRESH_MS);
    return () => clearInterval(timer);
  }, [ui.playing, player, frame]);

  const edit = useCallback((next: TuningSettings) => editSettings(frame, next), [frame]);
  const editAndPreview = useCallback(
    (next: TuningSettings, noteId: string) => {
      editSettings(frame, next);
      void previewNote(frame, noteId);
    },
    [frame],
  );

  const play = (from: number) => {
    const buffer = state.review.source === 'corrected' ? frame.audio.render?.buffer : frame.audio.working?.buffer;
    if (buffer === undefined) return;
    void player.resume().catch(() => undefined);
    player.play(buffer, from, ui.loopEnabled ? loop : null, () => frame.ui.dispatch({ playing: false, positionSeconds: buffer.duration }));
    frame.ui.dispatch({ playing: true });
  };
  const stop = () => frame.media.stop();
  const seek = (seconds: number) => {
    const at = Math.min(Math.max(seconds, 0), duration);
    frame.ui.dispatch({ positionSeconds: at });
    if (ui.playing) play(at);
  };
  const chooseSource = (source: 'original' | 'corrected') => {
    stop();
    frame.session.dispatch({ type: 'review/source', source });
  };
  const historyStep = (type: 'undo' | 'redo') => {
    stop();
    frame.session.dispatch({ type });
    frame.ui.dispatch({ saved: false });
  };
  const selectionEdit = (operation: NoteEditOperation) => {
    const next = applyNoteEdit(settings, operation);
    if (next === settings) return;
    const ids = 'ids' in operation ? operation.ids : [];
    if (ids.length === 1) editAndPreview(next, ids[0]!);
    else edit(next);
  };

  const firstNote = analysis?.notes[0]?.startSeconds ?? 1;
  const savedView = useMemo<PianoSavedView>(
    () => ({
      time: { start: Math.max(0, firstNote - 1), span: FIRST_VIEW_SECONDS },
      pitch: null,
      original: true,
      corrected: true,
      ruler: 'time',
      meter: DEFAULT_METER,
      shortBars: [],
      barOffsetBeats: 0,
    }),
    [firstNote],
  );
  const numbers = useMemo(() => noteNumbers(analysis?.notes ?? []), [analysis]);
  // A new vocal's notes lie below the files and the roll's own controls: its lanes are brought on
  // screen above the transport (the stylesheet's scroll padding), the note actions staying stuck
  // above them.
  const editor = useRef<HTMLElement>(null);
  const analysisId = analysis?.analysisId ?? null;
  useEffect(() => {
    if (analysisId !== null) editor.current?.querySelector('.roll-timeline')?.scrollIntoView?.({ block: 'end' });
  }, [analysisId]);
  const key = settings.keyOverride ?? null;

  const statusText = `${ui.status}${hasAudio && !ui.saved ? ' · Unsaved' : ''}`;
  const applyText = ui.busy ? 'Working…' : renderStale ? 'Apply edits' : 'Apply correction';

  return (
    <div className="phone-page">
      <header className="phone-header">
        <div>
          <h1 className="phone-title">Varelune</h1>
          <p className="phone-subtitle">Phone edition · local audio</p>
        </div>
        <Button
          aria-pressed={ui.panel === 'settings'}
          onClick={() => frame.ui.dispatch({ panel: ui.panel === 'settings' ? null : 'settings' })}
        >
          Settings
        </Button>
      </header>

      <div className="phone-files">
        <label className="btn btn-default phone-file" data-disabled={String(ui.busy)}>
          Import vocal
          <input
            type="file"
            accept="audio/*"
            disabled={ui.busy}
            onChange={(event) => {
              const file = chosen(event);
              if (file !== null) void importVocal(frame, file);
            }}
          />
        </label>
        <label className="btn btn-default phone-file" data-disabled={String(ui.busy)}>
          Open session
          <input
            type="file"
            accept=".dazoduvu"
            aria-label="Open phone session"
            disabled={ui.busy}
            onChange={(event) => {
              const file = chosen(event);
              if (file !== null) void openSession(frame, file);
            }}
          />
        </label>
        <Button disabled={!hasAudio || analysis === null || ui.busy} onClick={() => saveSession(frame)}>
          Save
        </Button>
        <Button disabled={!renderCurrent || ui.busy} onClick={() => exportWav(frame)}>
          Export WAV
        </Button>
      </div>

      <p className="phone-status" role="status">
        {statusText}
      </p>
      {ui.error === null ? null : (
        <p className="phone-error" role="alert">
          {ui.error}
        </p>
      )}

      {!hasAudio ? (
        <section className="phone-empty">
          <h2>Your vocal. Your notes.</h2>
          <p>Import a solo vocal, drag a note to tune it, and loop any passage to listen closely.</p>
          <p className="phone-faint">
            Works on this device. No desktop connection or audio upload. Up to 5 minutes; a mono 32 kHz working copy keeps memory use
            lower.
          </p>
        </section>
      ) : (
        <section className="phone-editor" ref={editor}>
          <div className="phone-actions">
            <Button aria-pressed={ui.panel === 'note'} onClick={() => frame.ui.dispatch({ panel: ui.panel === 'note' ? null : 'note' })}>
              Note controls
            </Button>
            <Button variant="primary" disabled={ui.busy || analysis === null} onClick={() => void applyCorrection(frame)}>
              {applyText}
            </Button>
          </div>
          <PianoRoll
            key={analysis?.analysisId ?? 'none'}
            view={{
              analysis: view.analysis,
              render: view.render,
              renderedSettings: state.render.kind === 'done' ? state.render.settings : null,
              audioDuration: state.source.kind === 'ready' ? state.source.audio.durationSeconds : null,
              musicalKey: key ?? analysis?.keyCandidates[0]?.key ?? null,
              noteNumbers: numbers,
              savedView,
              compact: true,
              notePanel: ui.panel === 'note' ? notePanel : null,
            }}
            edit={{
              editing: { ...view.editing, enabled: view.editing.enabled && !ui.busy },
              correctionAmount: settings.correctionAmount,
              noteTiming: settings.noteTiming,
              noteAttacks: settings.noteAttacks,
              noteVibrato: settings.noteVibrato,
              notesContent: (
                <NoteInspector
                  notes={analysis?.notes ?? null}
                  numbers={numbers}
                  selectedId={selectedIds[0] ?? null}
                  selectedIds={selectedIds}
                  editing={{ ...view.editing, enabled: view.editing.enabled && !ui.busy }}
                  onSelect={(noteId) => setSelectedIds([noteId])}
                  onOverride={(override: NoteOverride) => editAndPreview(applyNoteEdit(settings, { kind: 'pitch', overrides: [override] }), override.noteId)}
                  onClearOverride={(noteId) => edit({ ...settings, noteOverrides: settings.noteOverrides.filter((entry) => entry.noteId !== noteId) })}
                />
              ),
              previewOnDrag: ui.previewOnDrag,
              onPreviewOnDrag: (on) => frame.ui.dispatch({ previewOnDrag: on }),
              onOverride: (override) => editAndPreview(applyNoteEdit(settings, { kind: 'pitch', overrides: [override] }), override.noteId),
              onTiming: (noteId, offsetSeconds) =>
                editAndPreview(applyNoteEdit(settings, { kind: 'timing', timing: [{ noteId, offsetSeconds }] }), noteId),
              onSelectionEdit: selectionEdit,
              onSelectionChange: setSelectedIds,
              onUndo: () => historyStep('undo'),
              onRedo: () => historyStep('redo'),
            }}
            transport={{
              positionSeconds: ui.positionSeconds,
              playing: ui.playing,
              currentPosition: () => player.position() ?? frame.ui.getState().positionSeconds,
              loopRange: loop,
              onSeek: seek,
              onLoopRange: (range) => frame.session.dispatch({ type: 'review/loop', loop: range }),
            }}
          />
        </section>
      )}

      <div className="phone-sheet" hidden={ui.panel === null} role="dialog" aria-label={ui.panel === 'note' ? 'Selected note' : 'Correction settings'}>
        <div className="phone-sheet-body" hidden={ui.panel !== 'note'} ref={setNotePanel} />
        {ui.panel === 'settings' ? (
          <div className="phone-sheet-body phone-settings">
            <h2>Correction settings</h2>
            <label className="phone-field">
              Key
              <select
                className="select"
                value={key?.tonic ?? ''}
                disabled={ui.busy}
                onChange={(event) => {
                  const tonic = event.currentTarget.value;
                  edit({ ...settings, keyOverride: tonic === '' ? null : { tonic: tonic as PitchClass, scale: key?.scale ?? 'major' } });
                }}
              >
                <option value="">Chromatic</option>
                {PITCH_CLASSES.map((pitchClass) => (
                  <option key={pitchClass} value={pitchClass}>
                    {pitchClass}
                  </option>
                ))}
              </select>
            </label>
            <label className="phone-field">
              Scale
              <select
                className="select"
                value={key?.scale ?? 'major'}
                disabled={key === null || ui.busy}
                onChange={(event) => key !== null && edit({ ...settings, keyOverride: { ...key, scale: event.currentTarget.value as Scale } })}
              >
                <option value="major">Major</option>
                <option value="minor">Minor</option>
                <option value="chromatic">Chromatic</option>
              </select>
            </label>
            <label className="phone-field">
              {`Correction · ${percent(settings.correctionAmount)}%`}
              <input
                type="range"
                min={0}
                max={100}
                step={1}
                value={percent(settings.correctionAmount)}
                disabled={ui.busy}
                onChange={(event) => edit({ ...settings, correctionAmount: Number(event.currentTarget.value) / 100 })}
              />
            </label>
            <label className="phone-field">
              {`Vibrato reduction · ${percent(settings.vibrato?.reduction ?? 0)}%`}
              <input
                type="range"
                min={0}
                max={100}
                step={1}
                value={percent(settings.vibrato?.reduction ?? 0)}
                disabled={ui.busy}
                onChange={(event) => edit({ ...settings, vibrato: { reduction: Number(event.currentTarget.value) / 100, limitCents: null } })}
              />
            </label>
            <div className="phone-row">
              <Button disabled={analysis === null || ui.busy} onClick={() => edit(originalPitch(settings))}>
                Reset all pitch
              </Button>
              <Button disabled={analysis === null || ui.busy} onClick={() => edit(resetTiming(settings))}>
                Reset all timing
              </Button>
            </div>
            <p className="phone-faint">{EDIT_HINT}</p>
          </div>
        ) : null}
        <Button onClick={() => frame.ui.dispatch({ panel: null })}>Close</Button>
      </div>

      <footer className="phone-transport">
        <div className="phone-row">
          <Button aria-pressed={state.review.source === 'original'} disabled={!hasAudio} onClick={() => chooseSource('original')}>
            Original
          </Button>
          <Button
            aria-pressed={state.review.source === 'corrected'}
            disabled={frame.audio.render === null}
            onClick={() => chooseSource('corrected')}
          >
            Corrected
          </Button>
          <Button aria-pressed={ui.loopEnabled} disabled={loop === null} onClick={() => frame.ui.dispatch({ loopEnabled: !ui.loopEnabled })}>
            Loop
          </Button>
        </div>
        <input
          className="phone-position"
          type="range"
          aria-label="Playback position"
          min={0}
          max={duration}
          step={0.01}
          value={Math.min(ui.positionSeconds, duration)}
          disabled={!hasAudio}
          onChange={(event) => seek(Number(event.currentTarget.value))}
        />
        <div className="phone-row">
          <Button disabled={!hasAudio} onClick={() => seek(0)}>
            Start
          </Button>
          <Button variant="primary" disabled={!hasAudio} onClick={() => (ui.playing ? stop() : play(ui.positionSeconds))}>
            {ui.playing ? 'Pause' : 'Play'}
          </Button>
          <span className="phone-clock mono">{`${formatClock(ui.positionSeconds)} / ${formatClock(duration)}`}</span>
        </div>
      </footer>
    </div>
  );
}
