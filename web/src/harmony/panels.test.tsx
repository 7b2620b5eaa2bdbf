// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { harmonyName, newHarmonyTrack, newImportedHarmonyTrack, type HarmonyTrack } from '../domain/harmony';
import { SettingsDialogContext } from '../tracks/TrackControls';
import { act, render } from '../testing/render';
import { HarmoniesPanel, type HarmoniesPanelProps } from './HarmoniesPanel';
import { HarmonyTrackPanel, type HarmonyTrackPanelProps } from './HarmonyTrackPanel';
import { waitingVoice, type HarmonyVoice } from './harmonyVoices';
import { importHarmony, type HarmonyImportFrame } from './importHarmony';
import { PanControl } from './PanControl';
import { createWorkGuard } from '../store/work';
import { heldGuard } from '../testing/work';

function button(view: HTMLElement, name: string): HTMLButtonElement {
  const found = Array.from(view.querySelectorAll('button')).find(
    (candidate) => (candidate.getAttribute('aria-label') ?? candidate.textContent?.trim()) === name,
  );
  if (found === undefined) throw new Error(`no button ${name}`);
  return found;
}

function setValue(element: HTMLInputElement | HTMLSelectElement, value: string) {
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(prototype, 'value')!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });
}

function harmoniesPanel(props: Partial<HarmoniesPanelProps> = {}) {
  return render(
    <HarmoniesPanel
      count={0}
      songKey={null}
      available
      ready
      onAdd={() => {}}
      onImport={() => {}}
      onImportPath={() => {}}
      importError={null}
      {...props}
    />,
  );
}

const voiceOf = (patch: Partial<HarmonyVoice> = {}): HarmonyVoice => ({
  ...waitingVoice('h1'),
  status: 'ready',
  samples: new Float32Array(4),
  peak: 0.5,
  peaks: [{ min: -0.5, max: 0.5 }],
  ...patch,
});

function trackPanel(track: HarmonyTrack, props: Partial<HarmonyTrackPanelProps> = {}) {
  const onChange = vi.fn();
  const view = render(
    <HarmonyTrackPanel track={track} voice={voiceOf({ id: track.id })} markers={[]} rvcSetup={{ model: null }} onChange={onChange} {...props} />,
  );
  act(() => button(view, `${harmonyName(track)} settings`).click());
  act(() => button(view, track.source === undefined ? 'Voice, interval and sections' : 'Sections').click());
  return { view, onChange };
}

describe('HarmoniesPanel', () => {
  it('adds a voice at the chosen interval', () => {
    const onAdd = vi.fn();
    const view = harmoniesPanel({ onAdd, count: 1 });
    const select = view.querySelector('select')!;
    expect(Array.from(select.options, (option) => option.textContent)[0]).toBe('Third above');
    setValue(select, '-4');
    act(() => button(view, 'Add harmony').click());
    expect(onAdd).toHaveBeenCalledWith(-4);
    expect(view.textContent).toContain('1 voice');
  });

  it.each([
    [8, true],
    [7, false],
  ])('with %i voices the add and import buttons are disabled: %s', (count, disabled) => {
    const view = harmoniesPanel({ count });
    for (const name of ['Add harmony', 'Import audio…', 'Import harmony audio by path']) {
      expect(button(view, name).disabled).toBe(disabled);
    }
  });

  it.each<[Partial<HarmoniesPanelProps>, string, string | null]>([
    [{ hasBacking: false }, 'Needs an instrumental', null],
    [{ hasBacking: true, onDetectChords: () => {} }, 'No chords yet.', 'Detect chords'],
    [{ hasBacking: true, chordCount: 12, onDetectChords: () => {} }, '12 chords', 'Detect again'],
    [{ hasBacking: true, chordStatus: 'detecting', onDetectChords: () => {} }, 'Detecting the chords from the instrumental…', null],
    [{ hasBacking: true, chordStatus: 'error', onDetectChords: () => {} }, 'Chord detection failed.', 'Detect chords'],
  ])('shows the chord line %#', (props, line, action) => {
    const view = harmoniesPanel(props);
    expect(view.querySelector('.harmony-chords')!.textContent).toContain(line);
    const detect = Array.from(view.querySelectorAll('.harmony-chords button.btn'), (node) => node.textContent);
    expect(detect).toEqual(action === null ? [] : [action]);
  });

  it.each([
    [true, false],
    [false, true],
  ])('with detection ready %s the detect button is disabled: %s', (detectReady, disabled) => {
    const onDetectChords = vi.fn();
    const view = harmoniesPanel({ hasBacking: true, onDetectChords, detectReady });
    const detect = button(view, 'Detect chords');
    expect(detect.disabled).toBe(disabled);
    act(() => detect.click());
    expect(onDetectChords).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it.each<[Partial<HarmoniesPanelProps>, string]>([
    [{ available: false }, 'Harmonies are rendered by the desktop app.'],
    [{ ready: false }, 'Harmonies follow the corrected lead. They render once correction has run.'],
    [{ importError: 'The file could not be read.' }, 'The file could not be read.'],
  ])('explains its state %#', (props, text) => {
    expect(harmoniesPanel(props).textContent).toContain(text);
  });

  it('holds the voice-conversion connection when it is given one', () => {
    expect(() => button(harmoniesPanel(), 'RVC model connection')).toThrow();
    const setup = { connect: async () => {}, loading: false, error: null, model: null };
    const view = harmoniesPanel({ rvcSetup: setup, rvcAvailable: true });
    expect(button(view, 'RVC model connection').closest('.harmonies-panel')).not.toBeNull();
  });

  it('disables everything while not available, and offers only the typed path without a chooser', () => {
    const view = harmoniesPanel({ available: false, onImport: undefined });
    expect(view.querySelector('select')!.disabled).toBe(true);
    expect(button(view, 'Add harmony').disabled).toBe(true);
    expect(() => button(view, 'Import audio…')).toThrow();
    expect(button(view, 'Import harmony audio by path').disabled).toBe(true);
  });
});

describe('HarmonyTrackPanel', () => {
  const third = newHarmonyTrack([], 2, 'h1');

  it('renames a voice that still carries its interval label, and keeps an edited name', () => {
    const { view, onChange } = trackPanel(third);
    setValue(view.querySelector<HTMLSelectElement>('#harmony-steps-h1')!, '4');
    expect(onChange).toHaveBeenLastCalledWith('h1', { steps: 4, name: 'Fifth above' });
    const edited = trackPanel({ ...third, name: 'Mine' });
    setValue(edited.view.querySelector<HTMLSelectElement>('#harmony-steps-h1')!, '4');
    expect(edited.onChange).toHaveBeenLastCalledWith('h1', { steps: 4 });
  });

  it('reports level, pan, mute, solo, name and removal', () => {
    const { view, onChange } = trackPanel(third);
    setValue(view.querySelector<HTMLInputElement>('input[aria-label="Third above pan"]')!, '50');
    expect(onChange).toHaveBeenLastCalledWith('h1', { pan: 0.5 });
    act(() => button(view, 'Mute Third above').click());
    expect(onChange).toHaveBeenLastCalledWith('h1', { mute: true });
    act(() => button(view, 'Solo Third above').click());
    expect(onChange).toHaveBeenLastCalledWith('h1', { solo: true });
    setValue(view.querySelector<HTMLInputElement>('input[aria-label="Harmony name"]')!, 'Upper');
    expect(onChange).toHaveBeenLastCalledWith('h1', { name: 'Upper' });
    act(() => button(view, 'Remove Third above').click());
    expect(onChange).toHaveBeenLastCalledWith('h1', null);
  });

  it('keeps its settings open inside the tracks page\'s settings dialog, and disables every control while a file imports', () => {
    const view = render(
      <SettingsDialogContext.Provider value>
        <HarmonyTrackPanel track={third} voice={voiceOf()} markers={[]} disabled onChange={() => {}} />
      </SettingsDialogContext.Provider>,
    );
    expect(() => button(view, 'Third above settings')).toThrow();
    expect(view.querySelector('#harmony-steps-h1')).not.toBeNull();
    const controls = Array.from(view.querySelectorAll<HTMLInputElement | HTMLButtonElement | HTMLSelectElement>('input, button, select'))
      .filter((control) => !control.classList.contains('tip-btn') && !control.classList.contains('disclosure-summary'));
    expect(controls.filter((control) => !control.disabled).map((control) => control.getAttribute('aria-label') ?? control.id)).toEqual([]);
  });

  it('shows the level with a sign and one decimal unless whole', () => {
    const { view } = trackPanel({ ...third, levelDb: -4.5 });
    expect(view.querySelector('.track-monitor output')!.textContent).toBe('−4.5 dB');
  });

  it.each<[Partial<HarmonyVoice> | null, string, string]>([
    [null, 'waiting', 'Waiting'],
    [{ status: 'rendering', samples: null }, 'rendering', 'Rendering…'],
    [{ status: 'rendering', updating: true }, 'rendering', 'Updating…'],
    [{ status: 'ready' }, 'ready', 'Ready'],
    [{ status: 'error', error: 'Bad steps.', samples: null }, 'error', 'Not rendered'],
  ])('shows the voice status %#', (patch, status, text) => {
    const { view } = trackPanel(third, { voice: patch === null ? null : voiceOf(patch) });
    const shown = view.querySelector('.harmony-status')!;
    expect(shown.getAttribute('data-status')).toBe(status);
    expect(shown.textContent).toBe(text);
  });

  it('offers no voice conversion without a connected model and explains what the voice needs', () => {
    const { view } = trackPanel(third, { chordCount: 0 });
    const voice = view.querySelector<HTMLSelectElement>('#harmony-voice-h1')!;
    expect(voice.disabled).toBe(true);
    expect(Array.from(voice.options, (option) => option.textContent)).toEqual(['Native', 'Local RVC (connect first)']);
    expect(view.querySelector<HTMLButtonElement>('#harmony-follow-h1')!.disabled).toBe(true);
    expect(view.textContent).toContain("Needs the song's chords.");
    expect(view.textContent).toContain('Add song markers above the piano roll to choose sections.');
  });

  it('stores the connected model, and offers to switch a voice made with another', () => {
    const model = { modelKey: 'rvc1-0123456789abcdef', modelName: 'Alto' };
    const { view, onChange } = trackPanel(third, { rvcSetup: { model } });
    setValue(view.querySelector<HTMLSelectElement>('#harmony-voice-h1')!, 'rvc');
    expect(onChange).toHaveBeenLastCalledWith('h1', { rvc: model });
    const old = { modelKey: 'rvc1-fedcba9876543210', modelName: 'Tenor' };
    const other = trackPanel({ ...third, rvc: old }, { rvcSetup: { model } });
    act(() => button(other.view, 'Use connected voice').click());
    expect(other.onChange).toHaveBeenLastCalledWith('h1', { rvc: model });
  });

  it('shows the conversion state of a voice with the connected setup, and none for an imported one', () => {
    const model = { modelKey: 'rvc1-0123456789abcdef', modelName: 'Alto' };
    const setup = { model, loading: false, error: null, connect: vi.fn(async () => {}) };
    const updating = voiceOf({ status: 'rendering', updating: true, rvcStatus: 'rendering' });
    const { view } = trackPanel({ ...third, rvc: model }, { rvcSetup: setup, voice: updating });
    expect(view.querySelector('.rvc-info-button')!.getAttribute('aria-label')).toBe(
      'RVC information for Third above: Updating changed audio',
    );
    expect(view.querySelector<HTMLSelectElement>('#harmony-voice-h1')!.disabled).toBe(false);
    const file = newImportedHarmonyTrack([], 'h1', { fileId: 'f1', fileName: 'take.wav' });
    expect(trackPanel(file, { rvcSetup: setup }).view.querySelector('.rvc-info-button')).toBeNull();
  });

  it('notes an imported file length and a failed chord move', () => {
    const file = newImportedHarmonyTrack([], 'h1', { fileId: 'f1', fileName: 'take.wav' });
    const { view } = trackPanel(file, { voice: voiceOf({ lengthDifference: 2.5, chordError: 'No notes.' }) });
    expect(view.textContent).toContain('The file is 2.50 s longer than the recording; the extra end is left out.');
    expect(view.querySelector('[role="alert"]')!.textContent).toContain(
      'The notes set to the chord could not move, so this voice plays as recorded. No notes.',
    );
    expect(view.querySelector('#harmony-steps-h1')).toBeNull();
    const moving = trackPanel(file, { voice: voiceOf({ status: 'rendering', lengthDifference: 0.04 }) });
    expect(moving.view.textContent).toContain('Moving the notes set to the chord…');
    expect(moving.view.textContent).not.toContain('The file is');
    expect(moving.view.querySelector('.harmony-status')!.textContent).toBe('Loading…');
  });
});

describe('PanControl', () => {
  it.each([
    [-0.35, '35 L', '32.5%'],
    [0, 'Centre', '50%'],
    [1, '100 R', '100%'],
  ])('shows a pan of %f as %s', (pan, text, fill) => {
    const view = render(<PanControl name="Voice" pan={pan} onPan={() => {}} />);
    expect(view.querySelector('output')!.textContent).toBe(text);
    expect(view.querySelector('input')!.style.getPropertyValue('--pct')).toBe(fill);
  });
});

describe('importHarmony', () => {
  function frame(count: number, patch: Partial<HarmonyImportFrame> = {}) {
    let tracks: HarmonyTrack[] = Array.from({ length: count }, (_, index) => newHarmonyTrack([], 2, `h${index}`));
    const requests: unknown[] = [];
    const states: boolean[] = [];
    let error: string | null = 'old';
    const guard = createWorkGuard();
    const value: HarmonyImportFrame = {
      guard,
      pick: async () => '/music/alto take.wav',
      importFile: async (request) => {
        requests.push(request);
        expect(guard.held()).toEqual({ kind: 'harmony-import', owner: 'page' });
      },
      setImporting: (importing) => states.push(importing),
      setError: (message) => {
        error = message;
      },
      updateTracks: (edit) => {
        tracks = edit(tracks);
      },
      ...patch,
    };
    return { value, requests, states, tracks: () => tracks, error: () => error, guard };
  }

  it('stores the file and adds an imported voice named after it', async () => {
    const f = frame(1);
    await importHarmony(null, f.value);
    expect(f.requests).toEqual([{ sourcePath: '/music/alto take.wav', fileId: expect.stringMatching(/^f[0-9a-z]+$/) }]);
    expect(f.tracks()[1]).toMatchObject({ name: 'alto take', steps: 0, source: { fileName: 'alto take.wav' }, pan: 0.35 });
    expect(f.states).toEqual([true, false]);
    expect(f.error()).toBeNull();
    expect(f.guard.busy()).toBe(false);
  });

  it('stores the file but adds no voice when eight exist', async () => {
    const f = frame(8);
    await importHarmony('C:\\takes\\alto.wav', f.value);
    expect(f.requests).toHaveLength(1);
    expect(f.tracks()).toHaveLength(8);
  });

  it('reports a failure and always releases the busy marker', async () => {
    const f = frame(0, {
      importFile: async () => Promise.reject({ code: 'io', operation: 'session', message: 'Could not read the file.' }),
    });
    await importHarmony('/x.wav', f.value);
    expect(f.error()).toBe('Could not read the file.');
    expect(f.tracks()).toHaveLength(0);
    expect(f.guard.busy()).toBe(false);
  });

  it('does nothing while another long operation runs, or when no file is chosen', async () => {
    const busy = frame(0, { guard: heldGuard() });
    await importHarmony('/x.wav', busy.value);
    expect(busy.requests).toHaveLength(0);
    expect(busy.states).toEqual([]);
    const none = frame(0, { pick: async () => null });
    await importHarmony(null, none.value);
    expect(none.requests).toHaveLength(0);
    expect(none.guard.busy()).toBe(false);
  });
});
