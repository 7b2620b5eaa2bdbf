// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { chain, lane, slot } from '../testing/chains';
import { emptyChain, type ChainTrack, type PluginChain } from '../domain/chain';
import { DesktopService } from '../shell';
import { ChainScreen } from '../app/chainScreen';
import { INITIAL_MIX, type LiveMixSettings } from '../domain/session';
import type { ChainTrackFacts } from '../domain/frame';
import { initialStudioState } from '../domain/studio';
import type { PlaybackService } from '../playback/PlaybackEngine';
import { StoreProvider, createStudioStore, mixSetter, selectMix, useSelector } from '../store';
import { ChainWorkspace } from './ChainWorkspace';
import { createPluginWindows, usePluginWindows } from './pluginWindows';

beforeEach(() => {
  // Wide enough for the drawer to start open.
  vi.stubGlobal('innerWidth', 1280);
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const ZAM = [
  { classId: 'MAXIM', name: 'ZaMaximX2', vendor: 'Zam', subCategories: 'Fx|Dynamics', version: '1', bundle: '/b' },
  { classId: 'VERB', name: 'ZamVerb', vendor: 'Zam', subCategories: 'Fx', version: '1', bundle: '/b' },
];

const track = (value: PluginChain): ChainTrack => ({
  id: 'vocal',
  label: 'Vocal',
  color: 'main',
  chain: value,
  report: null,
  bypassed: false,
  flowing: false,
  source: { title: 'Corrected vocal', detail: 'take.wav' },
  output: { title: 'Vocal effects', detail: 'Into the mix' },
});

/** The workspace over a chain it really edits, as the frame keeps it. */
function Harness({ start, onEditor }: { start: PluginChain; onEditor?: (key: string, id: string) => void }) {
  const [value, setValue] = useState(start);
  return (
    <ChainWorkspace
      tracks={[track(value)]}
      markers={[]}
      onChange={(_key, edit) => setValue(edit)}
      onBypassed={() => {}}
      available
      error={null}
      editing={new Set()}
      onOpenEditor={onEditor ?? (() => {})}
      onReload={() => {}}
      requestedTrack="vocal"
    />
  );
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
  });
}

const cardNames = (root: HTMLElement) => Array.from(root.querySelectorAll('.chain-card .chain-card-name'), (node) => node.textContent);
const button = (root: HTMLElement, text: string) =>
  Array.from(root.querySelectorAll<HTMLButtonElement>('button')).find((node) => node.textContent?.trim() === text)!;
const key = (target: Element, name: string) => act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })));

describe('ChainWorkspace', () => {
  it('inserts a picked plug-in at the end of the main chain, before the split, and selects it', async () => {
    vi.spyOn(DesktopService, 'vst3Plugins').mockResolvedValue(ZAM);
    const root = render(<Harness start={chain({ pre: [slot('a')], lanes: [lane('l1', { slots: [slot('b')] })] })} />);
    await settle();
    act(() => button(root, 'ZaMaximX2').click());
    expect(cardNames(root)).toContain('ZaMaximX2');
    expect(root.querySelector('.chain-inspector h3')?.textContent).toBe('ZaMaximX2');
    expect(root.querySelector('.chain-facts')?.textContent).toContain('Before the split');
  });

  it('removes the selected slot with Delete, but not while typing in a field; Escape clears the selection', async () => {
    vi.spyOn(DesktopService, 'vst3Plugins').mockResolvedValue(ZAM);
    const root = render(<Harness start={chain({ pre: [slot('a')], lanes: [lane('l1')] })} />);
    await settle();
    act(() => root.querySelector<HTMLElement>('[data-slot="a"] .chain-card-hit')!.click());
    const search = root.querySelector('.chain-workspace')!;
    act(() => button(root, 'Lane l1').click());
    const name = root.querySelector<HTMLInputElement>('.chain-inspector input')!;
    key(name, 'Delete');
    key(search, 'Delete');
    expect(cardNames(root)).toEqual(['Plug a']);
    act(() => root.querySelector<HTMLElement>('[data-slot="a"] .chain-card-hit')!.click());
    key(search, 'Escape');
    expect(root.querySelector('.chain-inspector')).toBeNull();
    act(() => root.querySelector<HTMLElement>('[data-slot="a"] .chain-card-hit')!.click());
    key(search, 'Delete');
    expect(cardNames(root)).toEqual([]);
  });

  it('shows the scan failure and keeps the list; outside the app it sends nothing', async () => {
    const scan = vi.spyOn(DesktopService, 'vst3Plugins').mockRejectedValue({ code: 'io', operation: 'vst3', message: 'Scan broke.' });
    const root = render(<Harness start={emptyChain()} />);
    await settle();
    expect(root.querySelector('.plugin-note')?.textContent).toBe('Scan broke.');
    expect(scan).toHaveBeenCalledWith(false);
    const outside = render(
      <ChainWorkspace
        tracks={[track(emptyChain())]}
        markers={[]}
        onChange={() => {}}
        onBypassed={() => {}}
        available={false}
        error={null}
        editing={new Set()}
        onOpenEditor={() => {}}
        onReload={() => {}}
        requestedTrack="vocal"
      />,
    );
    expect(outside.querySelector('.plugin-note')?.textContent).toBe('Plugins run in the desktop app.');
    expect(button(outside, 'Rescan installed plugins')).toBeUndefined();
    expect(scan).toHaveBeenCalledTimes(1);
  });
});

describe('ChainScreen plug-in windows', () => {
  it('sends one window request per slot while it is open, keeps it open across a visit elsewhere, and stores the state it returns', async () => {
    vi.spyOn(DesktopService, 'vst3Plugins').mockResolvedValue(ZAM);
    const state = JSON.stringify({ classId: 'MAXIM', component: 'x', controller: 'y' });
    let finish!: (value: string) => void;
    const editChainSlot = vi.fn(() => new Promise<string>((resolve) => (finish = resolve)));
    const mixes: LiveMixSettings[] = [];
    const facts: ChainTrackFacts[] = [
      { key: 'vocal', label: 'Vocal', colour: 'main', flows: false, source: { title: 'a', detail: 'b' }, output: { title: 'c', detail: 'd' } },
    ];
    const playback = { chainReports: { vocal: { latency: 0, slots: { a: 0 }, sidechain: {} } } };
    const engine = { pluginError: null, setPluginError: () => {} };
    const store = createStudioStore({
      ...initialStudioState,
      song: { ...initialStudioState.song, mix: { ...INITIAL_MIX, chain: chain({ pre: [slot('a')] }) } },
    });
    // The studio's service keeps the windows for the page's life.
    const service = createPluginWindows(store, { commands: { ...engine, editChainSlot } } as unknown as PlaybackService);
    const setMix = mixSetter(store);
    let showChain!: (shown: boolean) => void;
    // The studio: it shows the Chain workspace or another one.
    function Studio() {
      const mix = useSelector(selectMix);
      const [shown, setShown] = useState(true);
      showChain = setShown;
      const windows = usePluginWindows(service, engine);
      mixes.push(mix);
      return shown ? (
        <ChainScreen facts={facts} mix={mix} setMix={setMix} markers={[]} inShell playback={playback} windows={windows} requestedTrack="vocal" />
      ) : null;
    }
    const root = render(
      <StoreProvider store={store}>
        <Studio />
      </StoreProvider>,
    );
    await settle();
    const selectSlot = () => act(() => root.querySelector<HTMLElement>('[data-slot="a"] .chain-card-hit')!.click());
    selectSlot();
    const open = button(root, 'Open plugin window');
    act(() => {
      open.click();
      open.click();
    });
    expect(editChainSlot).toHaveBeenCalledTimes(1);
    expect(button(root, 'Plugin window open…').disabled).toBe(true);

    act(() => showChain(false));
    act(() => showChain(true));
    await settle();
    selectSlot();
    expect(button(root, 'Plugin window open…').disabled).toBe(true);
    act(() => root.querySelector<HTMLElement>('[data-slot="a"] [aria-label="Open Plug a window"]')!.click());
    expect(editChainSlot).toHaveBeenCalledTimes(1);

    await act(async () => finish(state));
    expect(mixes.at(-1)!.chain!.pre[0]!.state).toBe(state);
    expect(root.querySelector('.chain-facts')?.textContent).toContain('Saved with the session');
  });
});
