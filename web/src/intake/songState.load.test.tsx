// @vitest-environment jsdom
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { TuningSettings } from '../domain/audio';
import { defaultSettings } from '../domain/session';
import { DEFAULT_STRUCTURE } from '../domain/song/state';
import { DesktopService } from '../shell';
import { createWorkGuard } from '../store/work';
import { act, render } from '../testing/render';
import type { PlaybackEngine } from '../playback/PlaybackEngine';
import { useSongState } from './songState';

afterEach(() => {
  vi.restoreAllMocks();
});

const CHORDS = [{ start: 0, end: 2, root: 0, quality: 'maj' }];
const ENGINE = { originalBuffer: null, backingBuffer: null, currentPosition: () => 0, auditionOffset: () => {} } as unknown as PlaybackEngine;

interface Held {
  settings: TuningSettings;
  edit: (settings: TuningSettings) => void;
  load: (path: string) => Promise<void>;
}

function Probe({ out }: { out: { current: Held | null } }) {
  const [settings, setSettings] = useState<TuningSettings>({ ...defaultSettings(), chords: CHORDS });
  const [guard] = useState(() => createWorkGuard());
  const song = useSongState({
    backing: null,
    setBacking: () => {},
    engine: ENGINE,
    offset: 0,
    setOffset: () => {},
    settings,
    edit: (next) => setSettings(next),
    songKey: null,
    hasAnalysis: false,
    guard,
    structure: DEFAULT_STRUCTURE,
    updateStructure: () => {},
  });
  out.current = { settings, edit: setSettings, load: song.load };
  return null;
}

describe('loading an instrumental', () => {
  it('drops the chords from the settings as they are once the file is read, keeping an edit made meanwhile', async () => {
    let read!: (bytes: Uint8Array) => void;
    vi.spyOn(DesktopService, 'previewAudio').mockReturnValue(new Promise((resolve) => (read = resolve)));
    vi.spyOn(DesktopService, 'stageBacking').mockResolvedValue({ backingId: 'b-1' });
    const out: { current: Held | null } = { current: null };
    render(<Probe out={out} />);
    let loading!: Promise<void>;
    act(() => {
      loading = out.current!.load('/music/song.wav');
    });
    act(() => out.current!.edit({ ...out.current!.settings, correctionAmount: 0.3, keyOverride: { tonic: 'G', scale: 'major' } }));
    await act(async () => {
      read(new Uint8Array([1, 2, 3]));
      await loading;
    });
    expect(out.current!.settings.chords).toBeUndefined();
    expect(out.current!.settings).toMatchObject({ correctionAmount: 0.3, keyOverride: { tonic: 'G', scale: 'major' } });
  });
});

describe('chord detection readiness', () => {
  const buffer = { numberOfChannels: 1, sampleRate: 22_050, duration: 1, getChannelData: () => new Float32Array(22_050) } as unknown as AudioBuffer;
  const TEMPO = { enabled: true, bpm: 96, phaseSeconds: 0.5, subdivision: 1, strength: 1 } as const;

  function Ready({ engine, tempo, out }: { engine: Partial<PlaybackEngine>; tempo: boolean; out: { ready?: boolean } }) {
    const [guard] = useState(() => createWorkGuard());
    const song = useSongState({
      backing: null,
      setBacking: () => {},
      engine: { ...ENGINE, ...engine } as PlaybackEngine,
      offset: 0,
      setOffset: () => {},
      settings: { ...defaultSettings(), quantization: tempo ? TEMPO : null },
      edit: () => {},
      songKey: null,
      hasAnalysis: false,
      guard,
      structure: DEFAULT_STRUCTURE,
      updateStructure: () => {},
      // Keeps the background analyses (and their workers) out of the way.
      holdAnalyses: true,
    });
    out.ready = song.canDetectChords;
    return null;
  }

  it.each<[string, Partial<PlaybackEngine>, boolean, boolean]>([
    ['both decoded with a grid', { originalBuffer: buffer, backingBuffer: buffer }, true, true],
    ['no grid yet', { originalBuffer: buffer, backingBuffer: buffer }, false, false],
    ['the instrumental still decoding', { originalBuffer: buffer }, true, false],
    ['no lead', { backingBuffer: buffer }, true, false],
  ])('can start a run: %s', (_, engine, tempo, ready) => {
    const out: { ready?: boolean } = {};
    render(<Ready engine={engine} tempo={tempo} out={out} />);
    expect(out.ready).toBe(ready);
  });
});
