// @vitest-environment jsdom
// The engine's starts on a render clock that keeps running while the page schedules: a start
// time the audio thread has already passed makes that source begin late, at its next block, with
// its offset unchanged. Whatever the page's thread does, every track heard must stay in step with
// the others and with the song clock the processor is given.
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../../testing/render';
import {
  clock, clockOrigin, FakeBuffer, FakeSource, press, QUANTUM, RATE, songOrigins, SteppingContext, transports, usePlaybackFakes, webview,
} from '../../testing/playbackFakes';
import { Engine, handle, singer, untilRead } from '../../testing/playbackHarness';
import { PLAY_FAILED } from './messages';
import { RESUME_LIMIT_MS } from './transport';

vi.mock('../MixProcessorHost', async () => (await import('../../testing/playbackFakes')).fakeHostModule());
vi.mock('../../shell', async () => (await import('../../testing/playbackFakes')).fakeShellModule());

usePlaybackFakes();

describe('starting playback while the audio thread runs on', () => {
  it.each([
    ['no stall', []],
    ['a stall before the lead is scheduled', [40 * QUANTUM]],
    ['a stall between the lead and the singer', [0, 40 * QUANTUM]],
    ['a stall before the backing', [0, 0, 40 * QUANTUM]],
    ['stalls at every attempt', [40 * QUANTUM, 0, 40 * QUANTUM, 0, 40 * QUANTUM]],
  ])('keeps the lead, the singer and the backing on the song clock with %s', async (_name, stalls) => {
    render(<Engine />);
    await untilRead();
    expect(handle.engine!.ready).toBe(true);
    clock.stalls = stalls;
    await act(async () => handle.engine!.playPause());
    const origins = songOrigins();
    expect(origins).toHaveLength(3);
    const song = transports.at(-1)!;
    expect(song.running).toBe(true);
    const songOrigin = clockOrigin(song);
    expect(origins).toEqual([songOrigin, songOrigin, songOrigin]);
    expect(handle.engine!.playing).toBe(true);
  });

  it('keeps a singer whose audio changed on the song clock when the page is held up while it is started', async () => {
    render(<Engine initial={{ source: 'corrected', renderId: 'render-1' }} />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const songOrigin = clockOrigin(transports.at(-1)!);
    clock.frame += 100 * QUANTUM;
    clock.stalls[clock.starts] = 40 * QUANTUM;
    const before = FakeSource.all.length;
    await act(async () => handle.change({ voices: [{ ...singer, buffer: new FakeBuffer({ length: 4 * RATE }) as unknown as AudioBuffer }] }));
    expect(FakeSource.all.length).toBeGreaterThan(before + 1);
    expect(songOrigins()).toEqual([songOrigin, songOrigin, songOrigin]);
  });
});

describe('pausing, seeking and the speed', () => {
  it('pauses where the song is heard, seeks while playing by starting again there, and starts over from a seek past the end', async () => {
    render(<Engine />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const started = transports.at(-1)!.when;
    clock.frame += Math.round(1.5 * RATE);
    await act(async () => handle.engine!.pause());
    expect(handle.engine!.playing).toBe(false);
    const heard = clock.frame / RATE - started;
    expect(handle.engine!.position).toBeCloseTo(heard, 6);
    expect(transports.at(-1)).toMatchObject({ running: false, offset: handle.engine!.position });

    await act(async () => handle.engine!.playPause());
    await act(async () => handle.engine!.seek(3));
    expect(handle.engine!.playing).toBe(true);
    expect(transports.at(-1)).toMatchObject({ running: true, offset: 3 });
    await act(async () => handle.engine!.seek(99));
    expect(transports.at(-1)).toMatchObject({ running: true, offset: 0 });
    await act(async () => handle.engine!.pause());
    await act(async () => handle.engine!.seek(-2));
    expect(handle.engine!.position).toBe(0);
  });

  it('stops where it plays or pauses: nothing plays on, and the next play starts from the song’s start', async () => {
    render(<Engine />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    clock.frame += Math.round(1.5 * RATE);
    const sources = FakeSource.all.length;
    await act(async () => handle.engine!.stop());
    await act(async () => {});
    expect(handle.engine!.playing).toBe(false);
    expect(handle.engine!.position).toBe(0);
    expect(FakeSource.all.length).toBe(sources);
    expect(transports.at(-1)).toMatchObject({ running: false });

    await act(async () => handle.engine!.seek(2));
    await act(async () => handle.engine!.stop());
    expect(handle.engine!.position).toBe(0);
    await act(async () => handle.engine!.playPause());
    expect(handle.engine!.playing).toBe(true);
    expect(transports.at(-1)).toMatchObject({ running: true, offset: 0 });
  });

  it('takes only the listed speeds and starts again at a new one, on the same position', async () => {
    render(<Engine />);
    await untilRead();
    await act(async () => handle.engine!.setSpeed(0.3 as never));
    expect(handle.engine!.speed).toBe(1);
    await act(async () => handle.engine!.seek(2));
    await act(async () => handle.engine!.playPause());
    await act(async () => handle.engine!.setSpeed(0.5));
    expect(handle.engine!.speed).toBe(0.5);
    expect(transports.at(-1)).toMatchObject({ running: true, speed: 0.5 });
    expect(transports.at(-1)!.offset).toBeCloseTo(2, 2);
  });

  it('stops at the song’s end and reports the end as the position', async () => {
    render(<Engine initial={{ voices: [], backing: null }} />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const lead = FakeSource.all.find((source) => source.heard !== null && !source.stopped)!;
    await act(async () => lead.onended?.());
    expect(handle.engine!.playing).toBe(false);
    expect(handle.engine!.position).toBe(4);
    expect(transports.at(-1)).toMatchObject({ running: false, offset: 4 });
  });
});

describe('resting the audio thread for a long task of the page', () => {
  it('pauses, stops the context once the fades are past, and runs it again from the next press', async () => {
    render(<Engine />);
    await untilRead();
    await act(async () => handle.engine!.playPause());
    const context = SteppingContext.all[0]!;
    await act(async () => handle.engine!.rest());
    expect(handle.engine!.playing).toBe(false);
    // The fades play out first.
    expect(context.suspends).toBe(0);
    await vi.waitFor(() => expect(context.state).toBe('suspended'), { timeout: 60_000 });
    webview.gestureOnly = true;
    press('pointerdown');
    await act(async () => {});
    expect(context.state).toBe('running');
  });

  it('leaves the context running when playing starts again before the rest takes hold', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      render(<Engine />);
      await untilRead();
      await act(async () => handle.engine!.rest());
      await act(async () => handle.engine!.playPause());
      await act(async () => void vi.advanceTimersByTime(1_000));
      expect(handle.engine!.playing).toBe(true);
      expect(SteppingContext.all[0]!.suspends).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('resuming the audio in a webview that only allows it inside a gesture', () => {
  const audition = async () => {
    const allowed = handle.engine!.beginNotePreview();
    let played: boolean | undefined;
    await act(async () => void (played = await handle.engine!.auditionNote(new Uint8Array(4), 1, allowed)));
    return played;
  };

  it('reports an audition before any press as not played, without holding back the next one', async () => {
    webview.gestureOnly = true;
    render(<Engine />);
    await untilRead();
    expect(await audition()).toBe(false);
    expect(await audition()).toBe(false);
    expect(handle.engine!.error).toBe(PLAY_FAILED);
    expect(FakeSource.all.filter((source) => source.heard !== null)).toEqual([]);
  });

  it.each(['pointerdown', 'keydown'] as const)('runs the context from the next %s, after which an audition plays', async (type) => {
    webview.gestureOnly = true;
    render(<Engine />);
    await untilRead();
    expect(await audition()).toBe(false);
    press(type);
    expect(await audition()).toBe(true);
    expect(SteppingContext.all[0]!.state).toBe('running');
    expect(handle.engine!.error).toBeNull();
    expect(transports.at(-1)!.offset).toBe(1);
    const resumes = SteppingContext.all[0]!.resumes;
    press(type);
    press(type);
    expect(SteppingContext.all[0]!.resumes).toBe(resumes);
  });

  // How the context answers a play's resume: the webview's own gesture rule, or a stand-in.
  it.each([
    ['holds it pending outside a gesture', null],
    ['refuses it', () => Promise.reject(new Error('no output'))],
    ['settles it with the output still stopped', () => Promise.resolve()],
  ])('says that playback could not start when the context %s, and starts nothing', async (_name, resume) => {
    webview.gestureOnly = true;
    render(<Engine />);
    await untilRead();
    if (resume !== null) SteppingContext.all[0]!.resume = resume;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await act(async () => handle.engine!.playPause());
      await act(async () => void vi.advanceTimersByTime(RESUME_LIMIT_MS));
      expect(handle.engine!.error).toBe(PLAY_FAILED);
      expect(handle.engine!.playing).toBe(false);
      expect(FakeSource.all.filter((source) => source.heard !== null)).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('waits for a resume to its limit, and plays from a press after one that could not start', async () => {
    webview.gestureOnly = true;
    render(<Engine />);
    await untilRead();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await act(async () => handle.engine!.playPause());
      await act(async () => void vi.advanceTimersByTime(RESUME_LIMIT_MS - 1));
      expect(handle.engine!.error).toBeNull();
      await act(async () => void vi.advanceTimersByTime(1));
      expect(handle.engine!.error).toBe(PLAY_FAILED);

      press('pointerdown');
      await act(async () => {});
      await act(async () => handle.engine!.playPause());
      expect(handle.engine!.playing).toBe(true);
      expect(handle.engine!.error).toBeNull();
      // A start that went ahead is not taken back when the limit passes.
      await act(async () => void vi.advanceTimersByTime(RESUME_LIMIT_MS));
      expect(handle.engine!.playing).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('resumes a context the webview suspended after it ran from the next press', async () => {
    render(<Engine />);
    await untilRead();
    const context = SteppingContext.all[0]!;
    webview.gestureOnly = true;
    context.state = 'suspended';
    context.onstatechange?.();
    press('pointerdown');
    await act(async () => {});
    expect(context.state).toBe('running');
  });

  it('stops resuming a closed recording’s context and resumes the one opened after it', async () => {
    webview.gestureOnly = true;
    render(<Engine />);
    await untilRead();
    await act(async () => handle.change({ assetId: 'asset-2' }));
    const [closed, opened] = SteppingContext.all;
    press('pointerdown');
    expect(closed!.resumes).toBe(0);
    expect(opened!.resumes).toBe(1);
  });
});
