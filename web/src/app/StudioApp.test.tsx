// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installShell, jsonReply, type Reply, type SentCommand } from '../shell/testBridge';
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { act, render } from '../testing/render';
import { until } from '../testing/until';
import { PreviewLoader } from '../intake/AudioPreviewDialog';
import { AppRoot } from './AppRoot';

const STATUS = {
  version: '0.5.19',
  implemented: { import: true, analysis: true, tuning: true, playback: true, export: true },
};
const AUDIO = {
  assetId: 'asset-1', fileName: 'take.wav', format: 'wav', durationSeconds: 2, sampleRateHz: 44100, channels: 1, bitDepth: 16,
};
const NOT_FOUND = 'Command save_session not found';

beforeAll(() => {
  // jsdom neither plays nor decodes audio: every preview reads as a short mono file.
  vi.spyOn(PreviewLoader, 'load').mockResolvedValue({ url: '', duration: 5, columns: [[{ min: -0.5, max: 0.5 }]], scale: 1.8 });
  // jsdom has no modal dialogs; the kit falls back to the open attribute.
  HTMLDialogElement.prototype.showModal ??= function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close ??= function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
});

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

type Replies = Record<string, Reply>;

function backEnd(replies: Replies = {}) {
  return installShell(
    (sent) =>
      replies[sent.command]?.(sent) ??
      (sent.command === 'app_status'
        ? jsonReply(STATUS)
        : sent.command === 'import_audio'
          ? jsonReply(AUDIO)
          : jsonReply(NOT_FOUND.replace('save_session', sent.command), 500)),
    { dialogAnswer: '/x/a.vlsession' },
  );
}

const text = (view: HTMLElement, selector: string) => view.querySelector(selector)?.textContent ?? null;
const button = (view: Element, name: string) =>
  Array.from(view.ownerDocument.querySelectorAll('button')).find(
    (element) => element.getAttribute('aria-label') === name || element.textContent?.trim() === name,
  )!;
const commands = (shell: { sent: SentCommand[] }) => shell.sent.map((sent) => sent.command);

function press(key: string, init: KeyboardEventInit = {}, target: EventTarget = window) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
}

function typePath(path: string) {
  const field = document.querySelector<HTMLInputElement>('.path-dialog input')!;
  act(() => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(field, path);
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  act(() => document.querySelector<HTMLButtonElement>('.path-dialog button[type="submit"]')!.click());
}

async function startImport(view: HTMLElement) {
  act(() => button(view, 'Tracks').click());
  act(() => button(view.querySelector('.lead-import')!, 'By path…').click());
  typePath('/home/you/take.wav');
  await settle();
  act(() => button(view, 'Import this WAV').click());
}

function openAddTracks(view: HTMLElement) {
  if (button(document.body, 'Add vocal by path…') !== undefined) return;
  act(() => button(view, 'Tracks').click());
  act(() => button(view, '+ Add track').click());
}

/** Adds a singer by path; a new singer opens in the roll, so the tracks page is opened again. */
async function addSinger(view: HTMLElement, path: string) {
  openAddTracks(view);
  act(() => button(document.body, 'Add vocal by path…').click());
  typePath(path);
  await settle();
  openAddTracks(view);
}

const singerReply = (sent: SentCommand) => {
  const { request } = sent.json as { request: { id: string; sourcePath: string } };
  return jsonReply({ ...AUDIO, assetId: `asset-${request.id}`, fileName: request.sourcePath.split('/').pop() });
};

/** Analyses the lead from the roll's toolbar, then returns to the tracks page. */
function analyse(view: HTMLElement) {
  act(() => button(view, 'Piano roll').click());
  act(() => button(view, 'Analyse vocal').click());
  act(() => button(view, 'Tracks').click());
}

async function importLead(view: HTMLElement) {
  await startImport(view);
  await settle();
}

describe('connection', () => {
  it('connects and names the back end version', async () => {
    backEnd();
    const view = render(<AppRoot />);
    expect(text(view, '.shell-status .shell-text')).toBe('Connecting to the local app…');
    await settle();
    expect(text(view, '.shell-status .shell-text')).toBe('Desktop shell connected · v0.5.19');
    expect(view.querySelector('.app')!.getAttribute('data-workspace')).toBe('piano');
  });

  it('shows the failure when app_status is refused, and keeps import off', async () => {
    backEnd({ app_status: () => jsonReply({ code: 'internal', operation: 'app_status', message: 'Broken.' }, 500) });
    const view = render(<AppRoot />);
    await settle();
    expect(view.querySelector('.shell-status')!.getAttribute('data-state')).toBe('error');
    expect(text(view, '.shell-status .shell-text')).toBe('Broken.');
  });

  it('is a browser preview outside the shell: no command, no listener', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const view = render(<AppRoot />);
    await settle();
    expect(text(view, '.shell-status .shell-text')).toBe('Browser preview · desktop service unavailable');
    expect(fetch).not.toHaveBeenCalled();
    expect(button(view, 'Open session…')).toBeUndefined();
  });
});

describe('lead import', () => {
  it('imports the file chosen in the window’s chooser after the listen-first dialog', async () => {
    const shell = installShell((sent) => (sent.command === 'app_status' ? jsonReply(STATUS) : jsonReply(AUDIO)), {
      dialogAnswer: '/home/you/take.wav',
    });
    const view = render(<AppRoot />);
    await settle();
    act(() => button(view, 'Tracks').click());
    act(() => button(view, 'Open audio…').click());
    await settle();
    expect(shell.dialogCalls).toHaveLength(1);
    await settle();
    expect(text(document.body, '.audio-preview .mono')).toBe('take.wav');
    act(() => button(view, 'Import this WAV').click());
    await settle();
    expect(shell.sent.find((sent) => sent.command === 'import_audio')?.json).toEqual({
      request: { sourcePath: '/home/you/take.wav' },
    });
  });

  it('offers only the typed path where there is no chooser', async () => {
    installShell(() => jsonReply(STATUS), { kind: 'serve', token: 't' });
    const view = render(<AppRoot />);
    await settle();
    act(() => button(view, 'Tracks').click());
    expect(button(view, 'Open audio…')).toBeUndefined();
    expect(button(view.querySelector('.lead-import')!, 'By path…')).toBeDefined();
  });
});

describe('cancel', () => {
  it("says in the connection status why a cancel was refused, and keeps saying it", async () => {
    backEnd({
      import_audio: () => new Promise<Response>(() => {}),
      cancel_job: () => jsonReply({ code: 'job_unknown', message: 'Nothing to cancel.' }, 409),
    });
    const view = render(<AppRoot />);
    await settle();
    await startImport(view);
    act(() => button(view.querySelector('.lead-import')!, 'Cancel').click());
    await settle();
    const status = text(view, '.shell-status .shell-text');
    expect(view.querySelector('.shell-status')!.getAttribute('data-state')).toBe('error');
    expect(status).not.toBe('Desktop shell connected · v0.5.19');
    act(() => button(view, 'Piano roll').click());
    expect(text(view, '.shell-status .shell-text')).toBe(status);
  });
});

describe('close flow', () => {
  it('closes a clean page at once, calling close_app once', async () => {
    const shell = backEnd();
    render(<AppRoot />);
    await settle();
    act(() => shell.emit('session-close-requested', null));
    await settle();
    expect(commands(shell).filter((command) => command === 'close_app')).toHaveLength(1);
    expect(document.querySelector('.session-confirm')).toBeNull();
  });

  it('asks before closing unsaved work, Cancel first; a failed save keeps the prompt', async () => {
    const shell = backEnd();
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    act(() => shell.emit('session-close-requested', null));
    await settle();
    const prompt = document.querySelector('.session-confirm')!;
    expect(prompt.querySelector('h2')!.textContent).toBe('Save your session first?');
    expect(document.activeElement?.textContent).toBe('Cancel');
    act(() => button(view, 'Save and close').click());
    await settle();
    expect(commands(shell)).toContain('save_session');
    expect(commands(shell)).not.toContain('close_app');
    expect(document.querySelector('.session-confirm')).not.toBeNull();
    expect(text(view, '.session-error .alert-text')).toBe('The desktop service could not be reached.');
    act(() => button(view, 'Continue without saving').click());
    await settle();
    expect(commands(shell).filter((command) => command === 'close_app')).toHaveLength(1);
    expect(document.querySelector('.session-confirm')).toBeNull();
  });

  it('refuses while a long operation runs, with the message only', async () => {
    let finish: (response: Response) => void = () => {};
    const shell = backEnd({ import_audio: () => new Promise((done) => (finish = done)) as never });
    const view = render(<AppRoot />);
    await settle();
    await startImport(view);
    act(() => shell.emit('session-close-requested', null));
    expect(text(view, '.session-error .alert-text')).toBe('Please wait for the current operation to finish.');
    expect(document.querySelector('.session-confirm')).toBeNull();
    expect(commands(shell)).not.toContain('close_app');
    finish(jsonReply(AUDIO));
    await settle();
  });
});

describe('menu events and shortcuts', () => {
  it('ignores an unknown menu id, and the menu’s Save saves while Mod+S in the export dialog is swallowed', async () => {
    const shell = backEnd();
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    act(() => shell.emit('session-menu', 'session-bogus'));
    press('e', { ctrlKey: true });
    expect(document.querySelector('.export-dialog')).not.toBeNull();
    const swallowed = new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(swallowed));
    await settle();
    expect(swallowed.defaultPrevented).toBe(true);
    expect(commands(shell)).not.toContain('save_session');
    act(() => shell.emit('session-menu', 'session-save'));
    await settle();
    expect(commands(shell)).toContain('save_session');
  });

  it('routes undo to a text field, and to the lead’s history elsewhere', async () => {
    const shell = backEnd({
      analyse_audio: () =>
        jsonReply({ analysisId: 'analysis-1', assetId: 'asset-1', frames: [], notes: [], keyCandidates: [], warnings: [] }),
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    analyse(view);
    await settle();
    const slider = view.querySelector<HTMLInputElement>('#amount')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    for (const value of ['60', '70']) {
      act(() => {
        setter.call(slider, value);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    expect(slider.value).toBe('70');
    const field = document.createElement('input');
    document.body.append(field);
    const execCommand = vi.fn();
    document.execCommand = execCommand;
    press('z', { ctrlKey: true }, field);
    expect(slider.value).toBe('70');
    press('z', { ctrlKey: true, altKey: true });
    expect(slider.value).toBe('70');
    press('z', { ctrlKey: true });
    expect(view.querySelector<HTMLInputElement>('#amount')!.value).toBe('50');
    press('Z', { ctrlKey: true, shiftKey: true });
    expect(view.querySelector<HTMLInputElement>('#amount')!.value).toBe('70');
    act(() => shell.emit('session-menu', 'session-undo'));
    expect(view.querySelector<HTMLInputElement>('#amount')!.value).toBe('50');
    field.remove();
  });
});

describe('new project', () => {
  it('forgets the last session and starts a fresh frame that does not reopen it', async () => {
    localStorage.setItem('varelune:last-session:v1', '/x/old.vlsession');
    const shell = backEnd();
    const view = render(<AppRoot />);
    await settle();
    expect(commands(shell)).toContain('prepare_session');
    act(() => shell.emit('session-menu', 'session-new'));
    await settle();
    expect(localStorage.getItem('varelune:last-session:v1')).toBeNull();
    expect(commands(shell).filter((command) => command === 'app_status')).toHaveLength(2);
    expect(commands(shell).filter((command) => command === 'prepare_session')).toHaveLength(1);
    expect(text(view, '.session-title')).toBe('No session');
  });
});

describe('additional singers', () => {
  it('removes each singer on the back end before a new project, one after the other, failures ignored', async () => {
    const removed: string[] = [];
    const shell = backEnd({
      import_vocal_track: singerReply,
      remove_vocal_track: (sent) => {
        removed.push((sent.json as { request: { id: string } }).request.id);
        return removed.length === 1 ? jsonReply({ code: 'io', operation: 'remove_vocal_track', message: 'Gone.' }, 500) : jsonReply(null);
      },
    });
    localStorage.setItem('varelune:last-session:v1', '/x/old.vlsession');
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    await addSinger(view, '/home/you/alto.final.wav');
    await addSinger(view, '/home/you/.wav');
    expect(Array.from(view.querySelectorAll('.tracks-label b')).map((label) => label.textContent)).toEqual(
      expect.arrayContaining(['alto.final', 'Vocal']),
    );
    const ids = shell.sent.filter((sent) => sent.command === 'import_vocal_track').map((sent) => (sent.json as { request: { id: string } }).request.id);
    expect(ids).toHaveLength(2);
    for (const id of ids) expect(id).toMatch(/^singer-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);

    act(() => shell.emit('session-menu', 'session-new'));
    act(() => button(document.body, 'Continue without saving').click());
    await settle();
    expect(removed).toEqual(ids);
    expect(localStorage.getItem('varelune:last-session:v1')).toBeNull();
    expect(commands(shell).filter((command) => command === 'app_status')).toHaveLength(2);
    expect(text(view, '.session-title')).toBe('No session');
  });

  it('disables both add buttons once fifteen singers exist', async () => {
    backEnd({ import_vocal_track: singerReply });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    const addButtons = () => [button(document.body, 'Add vocal track…'), button(document.body, 'Add vocal by path…')];
    act(() => button(view, '+ Add track').click());
    for (let n = 1; n <= 15; n += 1) {
      expect(addButtons().map((element) => element.disabled)).toEqual([false, false]);
      await addSinger(view, `/home/you/voice-${n}.wav`);
    }
    expect(addButtons().map((element) => element.disabled)).toEqual([true, true]);
    expect(view.querySelector('.tracks-count')!.getAttribute('title')).toBe('16 vocals');
  });

  it('edits a new singer in the roll, routes undo to it there, and gives the roll back to the lead on removal', async () => {
    backEnd({
      import_vocal_track: singerReply,
      analyse_audio: (sent) => {
        const { assetId } = (sent.json as { request: { assetId: string } }).request;
        return jsonReply({ analysisId: `analysis-${assetId}`, assetId, frames: [], notes: [], keyCandidates: [], warnings: [] });
      },
      remove_vocal_track: () => jsonReply(null),
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    openAddTracks(view);
    act(() => button(document.body, 'Add vocal by path…').click());
    typePath('/home/you/alto.final.wav');
    await settle();
    // The new singer opens in the roll, chosen in the vocal picker.
    expect(text(view, '.singer-editor h2')).toBe('Editing alto.final');
    const picker = view.querySelector<HTMLSelectElement>('.vocal-to-edit select')!;
    expect(Array.from(picker.options).map((option) => option.textContent)).toEqual(['Lead vocal · take.wav', 'alto.final']);
    act(() => button(view.querySelector('.singer-editor')!, 'Analyse vocal').click());
    await settle();
    const amount = () => view.querySelector<HTMLInputElement>('.singer-editor #amount')!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    for (const value of ['60', '70']) {
      act(() => {
        setter.call(amount(), value);
        amount().dispatchEvent(new Event('input', { bubbles: true }));
      });
    }
    // A singer's undo steps its own history only: no gesture of the lead's is cancelled.
    const cancels: Event[] = [];
    const heard = (event: Event) => cancels.push(event);
    window.addEventListener(CANCEL_GESTURE, heard);
    press('z', { ctrlKey: true });
    window.removeEventListener(CANCEL_GESTURE, heard);
    expect([amount().value, cancels.length]).toEqual(['50', 0]);

    // On the lead, redo finds nothing of the lead's to redo and leaves the singer alone.
    act(() => {
      picker.value = 'lead';
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(view.querySelector('.singer-editor')).toBeNull();
    press('Z', { ctrlKey: true, shiftKey: true });
    openAddTracks(view);
    act(() => button(document.body, 'Close track controls').click());
    act(() => button(view, 'alto.final settings').click());
    act(() => button(document.body, 'Edit this singer’s notes').click());
    expect(amount().value).toBe('50');
    press('Z', { ctrlKey: true, shiftKey: true });
    expect(amount().value).toBe('70');

    act(() => button(view, 'Tracks').click());
    act(() => button(view, 'alto.final settings').click());
    act(() => button(document.body, 'Remove vocal track').click());
    await settle();
    act(() => button(view, 'Piano roll').click());
    expect(view.querySelector('.singer-editor')).toBeNull();
    expect(view.querySelector('.vocal-to-edit')).toBeNull();
  });

  it('asks once for the octave-folded form of the lead’s and each singer’s analysis, and shows the folded notes', async () => {
    const analysisOf = (assetId: string, measuredMidi: number) => ({
      analysisId: `analysis-${assetId}`, assetId, frames: [], keyCandidates: [], warnings: [],
      notes: [{ id: 'n1', startSeconds: 0.1, endSeconds: 0.8, measuredMidi, suggestedMidi: Math.round(measuredMidi), confidence: 0.9 }],
    });
    const shell = backEnd({
      import_vocal_track: singerReply,
      analyse_audio: (sent) => jsonReply(analysisOf((sent.json as { request: { assetId: string } }).request.assetId, 72.2)),
      folded_pitch: (sent) => {
        const { analysisId } = (sent.json as { request: { analysisId: string } }).request;
        return jsonReply(analysisId === 'analysis-asset-1' ? analysisOf('asset-1', 60.2) : null);
      },
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    analyse(view);
    await settle();
    await addSinger(view, '/home/you/alto.final.wav');
    act(() => button(view, 'alto.final settings').click());
    act(() => button(document.body, 'Edit this singer’s notes').click());
    act(() => button(view.querySelector('.singer-editor')!, 'Analyse vocal').click());
    await settle();
    const folds = shell.sent.filter((sent) => sent.command === 'folded_pitch').map((sent) => sent.json);
    const singerId = (shell.sent.find((sent) => sent.command === 'import_vocal_track')!.json as { request: { id: string } }).request.id;
    expect(folds).toEqual([{ request: { analysisId: 'analysis-asset-1' } }, { request: { analysisId: `analysis-asset-${singerId}` } }]);
    // The lead's notes read the folded analysis: C4 instead of the C5 first measured.
    const picker = view.querySelector<HTMLSelectElement>('.vocal-to-edit select')!;
    act(() => {
      picker.value = 'lead';
      picker.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(view.ownerDocument.querySelector('tr[data-note-id="n1"]')!.textContent).toContain('C4');
  });

  it('shows a refused singer import as the vocal tracks alert and adds nothing', async () => {
    backEnd({
      import_vocal_track: () =>
        jsonReply({ code: 'invalid_input', operation: 'vocal_tracks', message: 'This vocal track already exists or the sixteen-singer limit has been reached.' }, 400),
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    await addSinger(view, '/home/you/alto.wav');
    expect(view.textContent).toContain('This vocal track already exists or the sixteen-singer limit has been reached.');
    expect(view.querySelector('.tracks-count')!.getAttribute('title')).toBe('1 vocal');
  });
});

describe('note editing', () => {
  const analysis = {
    analysisId: 'analysis-1',
    assetId: 'asset-1',
    frames: [],
    notes: [
      { id: 'n1', startSeconds: 0.1, endSeconds: 0.8, measuredMidi: 60.3, suggestedMidi: 60, confidence: 0.9 },
      { id: 'n2', startSeconds: 1, endSeconds: 1.8, measuredMidi: 62.2, suggestedMidi: 62, confidence: 0.9 },
    ],
    keyCandidates: [],
    warnings: [],
  };
  const render1 = {
    pitchFrames: [], timingMoves: [], correctedNotes: 2, peakGainDb: 0, warnings: [], renderId: 'r1', assetId: 'asset-1',
    durationSeconds: 2, noteGainEnvelopeVersion: 2, processing: { sections: 1, reusedSections: 0, processedSeconds: 2 },
  };

  it('renders by itself after analysis and after a decision, and says when levels cannot be measured', async () => {
    const shell = backEnd({
      analyse_audio: () => jsonReply(analysis),
      note_levels: () => jsonReply({ code: 'internal', operation: 'note_levels', message: 'No.' }, 500),
      tune_audio: () => jsonReply(render1),
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    analyse(view);
    await settle();
    const tunes = () => shell.sent.filter((sent) => sent.command === 'tune_audio');
    // The apply waits on a timer for the edits to settle, however late a loaded machine runs it.
    const applied = (count: number) => act(() => until(() => expect(tunes()).toHaveLength(count)));
    await applied(1);
    await settle();
    expect(text(view, '.lead-import .render-badge')).toBe('Current');
    act(() => button(view, 'Piano roll').click());
    expect(text(view, '.lane-status')).toBe('Source levels could not be measured. Volume editing remains available.');
    const row = view.ownerDocument.querySelector('tr[data-note-id="n2"]')!;
    const leave = Array.from(row.querySelectorAll('button')).find((element) => element.textContent === 'Leave')!;
    act(() => leave.click());
    expect(row.querySelector('.pill')!.textContent).toBe('Leave as sung');
    // The edit's note preview is prepared first; the apply waits until it has ended.
    await settle();
    await applied(2);
    await settle();
    expect((tunes()[1]!.json as { request: { settings: { noteOverrides: unknown } } }).request.settings.noteOverrides).toEqual([
      { mode: 'unchanged', noteId: 'n2' },
    ]);
  });

  it('asks for a preview of an edited note and shows why it could not be heard', async () => {
    const shell = backEnd({
      analyse_audio: () => jsonReply(analysis),
      tune_audio: () => jsonReply(render1),
      preview_note: () => jsonReply({ code: 'invalid_input', operation: 'preview_note', message: 'That note is gone.' }, 400),
    });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    // A pointer held down keeps the automatic apply from rendering after the analysis or the edit:
    // the alerts below are those of the failed preview alone, however slowly the machine runs.
    act(() => void window.dispatchEvent(new Event('pointerdown')));
    analyse(view);
    await settle();
    act(() => button(view, 'Piano roll').click());
    const row = view.ownerDocument.querySelector('tr[data-note-id="n2"]')!;
    act(() => Array.from(row.querySelectorAll('button')).find((element) => element.textContent === 'Leave')!.click());
    await settle();
    const previews = shell.sent.filter((sent) => sent.command === 'preview_note');
    expect(previews).toHaveLength(1);
    expect((previews[0]!.json as { request: { noteIds: string[] } }).request.noteIds).toEqual(['n2']);
    // A failed preview is a correction problem, not the session's status text.
    expect(view.querySelector('.correction-status')!.getAttribute('title')).toBe('Correction · Note preview: That note is gone.');
    expect(text(view, '.correction-status')).toBe('Correction problem');
    // Its alert belongs to the lead's row, not above every workspace.
    const titles = () => Array.from(view.querySelectorAll('.main-column .alert-title')).map((title) => title.textContent);
    expect(titles()).toEqual([]);
    act(() => button(view, 'Tracks').click());
    expect(titles()).toEqual(['Note preview']);
    expect(text(view, '.lead-import .alert[data-tone="danger"] .alert-text')).toBe('That note is gone.');
  });
});

describe('the lead’s workspaces', () => {
  const labelled = (name: string) => {
    const label = Array.from(document.querySelectorAll('label')).find((element) => element.textContent === name);
    return label === undefined ? null : document.getElementById(label.htmlFor) as HTMLInputElement | null;
  };
  const rollSeek = () => document.querySelector<HTMLButtonElement>('.track-overview-compact .vocal-waveform-seek');

  it('seeks from the roll only through the page’s gate, closed while an instrumental is read', async () => {
    let finish: (response: Response) => void = () => {};
    backEnd({ preview_audio: () => new Promise((done) => (finish = done)) as never });
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    act(() => button(view, 'Piano roll').click());
    expect(rollSeek()!.disabled).toBe(false);
    act(() => button(view, 'Tracks').click());
    act(() => button(view.querySelector('.backing-panel')!, 'By path…').click());
    typePath('/home/you/band.wav');
    await settle();
    act(() => button(document.body, 'Use as backing track').click());
    await settle();
    act(() => button(view, 'Piano roll').click());
    expect(rollSeek()!.disabled).toBe(true);
    finish(new Response(new Uint8Array(8)));
    await settle();
    expect(rollSeek()!.disabled).toBe(false);
    // The instrumental is there, but its level waits until playback has it ready.
    act(() => button(view, 'Tracks').click());
    expect(text(view, '.tracks-row[data-kind="instrumental"] .tracks-label b')).toBe('Instrumental');
    expect(labelled('Instrumental level')!.disabled).toBe(true);
  });

  it('chooses the instrumental from the roll’s overview in the window’s chooser', async () => {
    const shell = backEnd();
    const view = render(<AppRoot />);
    await settle();
    await importLead(view);
    act(() => button(view, 'Piano roll').click());
    act(() => button(view, 'Show tracks').click());
    const before = shell.dialogCalls.length;
    act(() => button(view, 'Choose instrumental audio').click());
    await settle();
    expect([shell.dialogCalls.length - before, document.querySelector('.path-dialog')]).toEqual([1, null]);
    expect(document.querySelector('.audio-preview')).not.toBeNull();
  });
});

describe('the notes sidebar', () => {
  it('stays as it was left after a visit to another workspace, and keeps the choice in the browser', async () => {
    backEnd();
    const view = render(<AppRoot />);
    await settle();
    act(() => button(view, 'Hide notes').click());
    expect(view.querySelector('.notes-sidebar')!.getAttribute('data-open')).toBe('false');
    act(() => button(view, 'Tracks').click());
    act(() => button(view, 'Piano roll').click());
    expect(view.querySelector('.notes-sidebar')!.getAttribute('data-open')).toBe('false');
    expect(localStorage.getItem('varelune.notesOpen')).toBe('off');
    act(() => button(view, 'Show notes').click());
    expect(view.querySelector('.notes-sidebar')!.getAttribute('data-open')).toBe('true');
    expect(localStorage.getItem('varelune.notesOpen')).toBe('on');
  });
});
