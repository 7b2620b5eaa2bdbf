import { describe, expect, it } from 'vitest';
import type { RenderView } from '../session';
import {
  autosaveText,
  canAddSinger,
  chainKeyForRow,
  chainTracks,
  confirmSaveLabel,
  confirmText,
  correctionTitle,
  fileMenuItems,
  formatTime,
  fullStatus,
  guardDecision,
  identityTooltip,
  percentDbText,
  rowSpan,
  sessionTitle,
  keyAction,
  menuAction,
  statusWord,
  tracksSummary,
  transportKey,
  updateErrorText,
  updateItemDisabled,
  updateItemText,
  updateNoticeText,
  visibleStatus,
  type FrameCommand,
  type GuardInputs,
  type ShortcutContext,
  type ShortcutKey,
  type StatusInputs,
  type UpdateState,
} from '.';

// The command a menu id or key-down asks the frame for, 'swallow' made a command so one table holds both.
const menuCommand = (id: unknown): FrameCommand | null => menuAction(id)?.command ?? null;
function shortcutCommand(event: ShortcutKey, context: ShortcutContext): FrameCommand | null {
  const action = keyAction(event, context);
  return action === null ? null : action === 'swallow' ? { kind: 'swallow' } : action.command;
}

describe('session toolbar texts', () => {
  const base: StatusInputs = {
    statusText: 'Not saved yet', progressText: null, autosaving: false, working: false, dirty: false, sessionPath: null,
  };
  // [name, hasRecording, inputs, title, visible status, full status, tooltip]
  const cases: [string, boolean, Partial<StatusInputs>, string, string, string, string | null][] = [
    ['no recording', false, {}, 'No session', '', 'Not saved yet', 'Not saved yet'],
    ['a recording without a file', true, { dirty: true }, 'Untitled session', '', 'Not saved yet',
      'Not saved yet · Unsaved changes'],
    ['just saved', true, { statusText: 'Saved · a.vlsession', sessionPath: '/x/a.vlsession' }, 'a', '', 'Saved',
      '/x/a.vlsession · Saved'],
    ['edited after a save', true, { statusText: 'Saved · a.vlsession', sessionPath: '/x/a.vlsession', dirty: true }, 'a',
      '', 'Edited', '/x/a.vlsession · Edited · Unsaved changes'],
    ['extension in capitals', true, { statusText: 'Opened · B.VLSESSION', sessionPath: '/x/B.VLSESSION' }, 'B', '',
      'Opened', '/x/B.VLSESSION · Opened'],
    ['opening', true, { progressText: 'Reading session…', working: true }, 'Untitled session', 'Reading session…',
      'Reading session…', 'Reading session…'],
    ['autosaving', true, { autosaving: true, working: true, sessionPath: '/x/a.vlsession' }, 'a', 'Autosaving…',
      'Autosaving…', '/x/a.vlsession · Autosaving…'],
    ['an unusual outcome', true, { statusText: 'Session was not opened' }, 'Untitled session', 'Session was not opened',
      'Session was not opened', 'Session was not opened'],
  ];
  it.each(cases)('%s', (_name, hasRecording, change, title, visible, full, tooltip) => {
    const inputs = { ...base, ...change };
    expect(sessionTitle(inputs.sessionPath, hasRecording)).toBe(title);
    expect(visibleStatus(inputs)).toBe(visible);
    expect(fullStatus(inputs)).toBe(full);
    expect(identityTooltip(inputs)).toBe(tooltip);
  });

  it('turns a file outcome into its word while clean and into nothing once edited', () => {
    expect([statusWord('Autosaved · a.vlsession', false), statusWord('Autosaved · a.vlsession', true)]).toEqual([
      'Autosaved',
      '',
    ]);
  });

  it.each([
    [null, null, 'Autosave off · choose Save once to turn it on'],
    ['/x/a.vlsession', null, 'Autosave on · every 3 minutes'],
    ['/x/a.vlsession', '14:02:11', 'Autosave on · every 3 minutes · last saved 14:02:11'],
  ])('autosave text for %s, %s', (path, time, text) => {
    expect(autosaveText(path, time)).toBe(text);
  });

  const stale = (issue: { kind: 'failed'; message: string } | null, reason: string): RenderView =>
    ({ kind: 'stale', render: {} as never, reason, issue });
  it.each([
    ['a failed render', { kind: 'error', title: 'Correction failed', detail: 'No.' } as RenderView, true, 'Correction · Correction failed: No.'],
    ['a kept render', stale({ kind: 'failed', message: 'm' }, 'Correction failed: m Playing the last successful correction.'), false,
      'Correction · Correction failed: m Playing the last successful correction.'],
    ['updating', { kind: 'rendering', progress: null } as RenderView, true, 'Correction · Updating audio…'],
    ['nothing to say', { kind: 'none' } as RenderView, false, 'Correction'],
  ])('correction title: %s', (_name, render, updating, title) => {
    expect(correctionTitle({ render, notePreviewError: null, updating, previewPlaying: false })).toBe(title);
  });

  it.each([
    [false, 0, false, 0, ''],
    [true, 0, false, 0, '1 vocal'],
    [true, 2, true, 1, '3 vocals · Instrumental · 1 harmony'],
    [true, 0, false, 3, '1 vocal · 3 harmonies'],
  ])('tracks summary %#', (recording, singers, backing, harmonies, text) => {
    expect(tracksSummary(recording, singers, backing, harmonies)).toBe(text);
  });

  it('lists the File menu with Linux shortcuts and disables what cannot run', () => {
    const rows = (inShell: boolean, hasRecording: boolean, working: boolean) =>
      fileMenuItems({ inShell, hasRecording, working, fileWork: false })
        .filter((item) => item.shown)
        .map((item) => `${item.label}|${item.shortcut ?? ''}|${item.disabled ? 'off' : 'on'}`);
    expect(rows(true, false, false)).toEqual([
      'New project|Ctrl+N|on', 'Open session…|Ctrl+O|on', 'Open by path…||on', 'Save|Ctrl+S|off',
      'Save as…|Shift+Ctrl+S|off', 'Export…|Ctrl+E|on',
    ]);
    expect(rows(false, true, false)).toEqual([
      'New project|Ctrl+N|on', 'Open session…|Ctrl+O|off', 'Save|Ctrl+S|on', 'Save as…|Shift+Ctrl+S|on', 'Export…|Ctrl+E|on',
    ]);
    expect(rows(true, true, true)).toEqual([
      'New project|Ctrl+N|off', 'Open session…|Ctrl+O|off', 'Save|Ctrl+S|off', 'Save as…|Shift+Ctrl+S|off',
      'Export…|Ctrl+E|on',
    ]);
  });
});

describe('update texts', () => {
  // [state, item, disabled, error line, notice]
  const cases: [UpdateState, string, boolean, string | null, string | null][] = [
    [{ kind: 'idle' }, 'Check for updates', false, null, null],
    [{ kind: 'current' }, 'Up to date · Check again', false, null, null],
    [{ kind: 'checking' }, 'Checking for updates…', true, null, null],
    [{ kind: 'downloading', version: '0.6.0', percent: null }, 'Downloading v0.6.0…', true, null, null],
    [{ kind: 'downloading', version: '0.6.0', percent: 41.6 }, 'Downloading v0.6.0 · 42%', true, null, null],
    [{ kind: 'error', message: 'Offline.' }, 'Check for updates', false, 'Could not check for updates: Offline.', null],
    [{ kind: 'ready', version: '0.6.0', installError: null }, 'Check for updates', true, null,
      'Varelune v0.6.0 is downloaded and ready to install.'],
    [{ kind: 'ready', version: '0.6.0', installError: 'Disk full.' }, 'Check for updates', true, null,
      'Varelune v0.6.0 is downloaded and ready to install. Installation failed: Disk full.'],
    [{ kind: 'installed', version: '0.6.0' }, 'Check for updates', true, null,
      'Varelune v0.6.0 is installed. Quit and reopen the app to use it.'],
  ];
  it.each(cases)('%o', (state, item, disabled, error, notice) => {
    expect([updateItemText(state), updateItemDisabled(state), updateErrorText(state), updateNoticeText(state)]).toEqual([
      item, disabled, error, notice,
    ]);
  });
});

describe('session guards', () => {
  const idle: GuardInputs = {
    busy: false, installingUpdate: false, updateInstalling: false, working: false, fileWork: false,
    operationRunning: false, dirty: false,
  };
  const cases: [string, 'new' | 'open' | 'close' | 'update', Partial<GuardInputs>, string][] = [
    ['clean close', 'close', {}, 'proceed'],
    ['dirty close', 'close', { dirty: true }, 'confirm'],
    ['busy wins over dirty', 'close', { busy: true, dirty: true }, 'wait'],
    ['an update installing', 'new', { installingUpdate: true }, 'wait'],
    ['the service installing', 'open', { updateInstalling: true }, 'wait'],
    ['a file chooser open does not hold a close', 'close', { fileWork: true }, 'proceed'],
    ['a harmony rendering holds an update', 'update', { operationRunning: true }, 'wait'],
    ['working holds an update', 'update', { working: true }, 'wait'],
  ];
  it.each(cases)('%s', (_name, action, change, decision) => {
    expect(guardDecision(action, { ...idle, ...change })).toBe(decision);
  });

  it.each([
    ['close', null, 'Save and close', 'Your latest changes have not been saved.'],
    ['new', '/x/a.vlsession', 'Save and start new',
      'Your latest changes have not been saved. Starting a new project leaves a.vlsession as it was last saved.'],
    ['update', '/x/a.vlsession', 'Save and install and restart', 'Your latest changes have not been saved.'],
    ['open', null, 'Save and open', 'Your latest changes have not been saved.'],
  ] as const)('the prompt for %s', (action, path, label, text) => {
    expect([confirmSaveLabel(action), confirmText(action, path)]).toEqual([label, text]);
  });
});

describe('menu ids', () => {
  it.each([
    ['session-new', { kind: 'request', action: 'new' }],
    ['session-open', { kind: 'request', action: 'open' }],
    ['session-undo', { kind: 'history', step: 'undo' }],
    ['session-redo', { kind: 'history', step: 'redo' }],
    ['session-save', { kind: 'save', saveAs: false }],
    ['session-save-as', { kind: 'save', saveAs: true }],
    ['session-quit', null],
    ['session-unknown', null],
    ['toString', null],
    [42, null],
  ])('%s', (id, command) => {
    expect(menuCommand(id)).toEqual(command);
  });
});

describe('shortcuts', () => {
  const key = (name: string, mods: string) => ({
    key: name,
    ctrlKey: mods.includes('c'),
    metaKey: mods.includes('m'),
    shiftKey: mods.includes('s'),
    altKey: mods.includes('a'),
    defaultPrevented: mods.includes('p'),
  });
  // [name, key, modifiers (c ctrl, m meta, s shift, a alt, p prevented), in a field, dialog open, command]
  const cases: [string, string, string, boolean, boolean, FrameCommand | null][] = [
    ['Mod+Z undoes', 'z', 'c', false, false, { kind: 'history', step: 'undo' }],
    ['Meta counts as Mod', 'z', 'm', false, false, { kind: 'history', step: 'undo' }],
    ['Mod+Shift+Z redoes', 'Z', 'cs', false, false, { kind: 'history', step: 'redo' }],
    ['Mod+Z in a field is the field’s', 'z', 'c', true, false, null],
    ['Mod+Alt+Z does nothing', 'z', 'ca', false, false, null],
    ['Mod+Z with a dialog open still steps', 'z', 'c', false, true, { kind: 'history', step: 'undo' }],
    ['an already handled key', 'z', 'cp', false, false, null],
    ['Mod+S saves', 's', 'c', false, false, { kind: 'save', saveAs: false }],
    ['Mod+Shift+S saves as', 'S', 'cs', false, false, { kind: 'save', saveAs: true }],
    ['Mod+S in a field still saves', 's', 'c', true, false, { kind: 'save', saveAs: false }],
    ['Mod+S with the export dialog open is swallowed', 's', 'c', false, true, { kind: 'swallow' }],
    ['Mod+O opens', 'o', 'c', false, false, { kind: 'request', action: 'open' }],
    ['Mod+Shift+O opens too', 'O', 'cs', false, false, { kind: 'request', action: 'open' }],
    ['Mod+N starts new', 'n', 'c', false, false, { kind: 'request', action: 'new' }],
    ['Mod+Shift+N is left alone', 'N', 'cs', false, false, null],
    ['Mod+E exports', 'e', 'c', false, false, { kind: 'export' }],
    ['Mod+N with a dialog open is swallowed', 'n', 'c', false, true, { kind: 'swallow' }],
    ['a plain S is not a shortcut', 's', '', false, false, null],
    ['Mod+Q is the menu’s', 'q', 'c', false, false, null],
  ];
  it.each(cases)('%s', (_name, name, mods, textTarget, dialogOpen, command) => {
    expect(shortcutCommand(key(name, mods), { textTarget, dialogOpen })).toEqual(command);
  });

  it.each([
    [' ', true, 'playPause'], ['Enter', true, 'stop'], ['Home', true, 'rewind'], ['L', true, 'loop'],
    ['a', false, 'original'], ['b', true, 'corrected'], ['B', false, null], ['x', true, null],
  ] as const)('transport key %j', (name, hasCorrected, command) => {
    expect(transportKey(name, hasCorrected)).toBe(command);
  });
});

describe('formatTime', () => {
  it.each([
    [3725.4567, '62:05.457'], [65.25, '01:05.250'], [0, '00:00.000'], [-3, '00:00.000'], [59.9996, '01:00.000'],
    [6000, '100:00.000'], [null, '--:--.---'], [Number.NaN, '--:--.---'], [Infinity, '--:--.---'],
  ])('%s reads %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('workspaces', () => {
  it.each([[0, '−∞ dB'], [100, '0.0 dB'], [200, '6.0 dB'], [15, '-16.5 dB']])('level %s reads %s', (percent, text) => {
    expect(percentDbText(percent)).toBe(text);
  });

  it('places rows as fractions of the song, and at 0 in an empty song', () => {
    expect([rowSpan(2, 4, 8), rowSpan(2, 4, 0)]).toEqual([{ start: 0.25, width: 0.5 }, { start: 0, width: 0 }]);
  });

  it.each([
    [true, false, false, 14, true], [true, false, false, 15, false], [false, false, false, 0, false],
    [true, true, false, 0, false], [true, false, true, 0, false],
  ])('adding a singer (recording %s, busy %s, file work %s, %i singers): %s', (recording, busy, fileWork, singers, allowed) => {
    expect(canAddSinger(recording, busy, fileWork, singers)).toBe(allowed);
  });

  it.each([['s1', 'singer:s1'], ['h1', 'harmony:h1'], ['instrumental', 'instrumental'], ['vocal', 'vocal'], ['other', 'vocal']])(
    'the effects of row %s open chain %s',
    (row, key) => {
      expect(chainKeyForRow(row, ['s1'], ['h1'])).toBe(key);
    },
  );

  it('skips the vocal chain for original playback and names what flows', () => {
    const tracks = chainTracks({
      playing: true, source: 'original', recordingName: 'v.wav', backingName: null, harmonies: 1, harmoniesFlowing: true,
    });
    expect(tracks.map((track) => [track.key, track.flows, track.source.detail, track.output.detail])).toEqual([
      ['vocal', false, 'Original playback skips the vocal chain', 'Joins the harmony bus, then the mix'],
      ['harmonies', true, '1 voice, after their own chains', 'Joins the lead, then the mix'],
      ['instrumental', false, 'Add an instrumental in Tracks', 'Ducking under the vocal, then the mix'],
      ['master', true, 'Vocal and instrumental after mix effects', 'Exports with effects on'],
    ]);
  });
});
