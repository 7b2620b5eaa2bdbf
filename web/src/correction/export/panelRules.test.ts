import { describe, expect, it } from 'vitest';
import type { ChainKey, PluginChain } from '../../domain/chain';
import type { ExportView, RenderView } from '../../domain/session';
import { chain, slot } from '../../testing/chains';
import { PLAIN_OPTIONS, type ExportOptions } from './formats';
import { blockingReason, defaultFileName, destinationProblem, dialogFilter, effectiveRange, exportEnabled, noteUnderButton, summaryLine } from './panelRules';
import { clockText, finishTiming, startStep, startTiming, stepLabel, totalLabel } from './timing';

const opts = (change: Partial<ExportOptions> = {}): ExportOptions => ({ ...PLAIN_OPTIONS, ...change });
const LOOP = { startSeconds: 1, endSeconds: 3 };
const RENDER = { renderId: 'render-1' } as unknown as Extract<RenderView, { kind: 'current' }>['render'];
const CURRENT: RenderView = { kind: 'current', render: RENDER };
const STALE: RenderView = { kind: 'stale', render: RENDER, reason: 'changed', issue: null };

describe('blocking reasons', () => {
  const cases: [string, Partial<ExportOptions>, boolean, number | null, string | null][] = [
    ['plain options', {}, false, 44_100, null],
    ['an instrumental without backing', { instrumental: true }, false, 44_100, 'Add an instrumental in Tracks to export it with the vocal.'],
    ['an instrumental with backing', { instrumental: true }, true, 44_100, null],
    ['MP3 at 96 kHz', { format: 'mp3-320' }, false, 96_000, 'MP3 supports up to 48 kHz; this recording is 96 kHz. Choose WAV.'],
    ['MP3 at 88.2 kHz', { format: 'mp3-128' }, false, 88_200, 'MP3 supports up to 48 kHz; this recording is 88.2 kHz. Choose WAV.'],
    ['MP3 at an unknown rate', { format: 'mp3-128' }, false, null, null],
    ['WAV at 96 kHz', { format: 'wav16' }, false, 96_000, null],
    ['MP3 at 22.05 kHz', { format: 'mp3-192' }, false, 22_050, null],
    ['a 0.04 s loop', { range: { startSeconds: 1, endSeconds: 1.04 } }, false, 44_100, 'The loop selection is too short to export.'],
    ['a 0.05 s loop', { range: { startSeconds: 1, endSeconds: 1.05 } }, false, 44_100, null],
    ['backing first, then rate, then loop', { instrumental: true, format: 'mp3-128', range: { startSeconds: 0, endSeconds: 0 } }, false, 96_000,
      'Add an instrumental in Tracks to export it with the vocal.'],
    ['rate before loop', { format: 'mp3-128', range: { startSeconds: 0, endSeconds: 0 } }, true, 96_000,
      'MP3 supports up to 48 kHz; this recording is 96 kHz. Choose WAV.'],
  ];
  it.each(cases)('%s', (_name, change, hasBacking, sampleRateHz, reason) => {
    expect(blockingReason({ options: opts(change), hasBacking, sampleRateHz })).toBe(reason);
  });

  it('takes the loop only when it is chosen and exists', () => {
    expect([effectiveRange('loop', LOOP), effectiveRange('loop', null), effectiveRange('song', LOOP)]).toEqual([LOOP, null, null]);
  });
});

describe('enablement and the note under the button', () => {
  const ready: ExportView = { kind: 'ready' };
  const busy: ExportView = { kind: 'busy', phase: 'Encoding WAV…' };
  const stale: ExportView = { kind: 'unavailable', reason: 'Re-render before exporting.' };
  const cases: [string, Partial<ExportOptions>, ExportView, RenderView, boolean, boolean, boolean, string | null][] = [
    ['corrected, ready, current render', {}, ready, CURRENT, true, true, true, null],
    ['corrected after a failure', {}, { kind: 'error', title: 'x', detail: 'y' }, CURRENT, true, true, true, null],
    ['corrected after a success', {}, { kind: 'done', outputPath: '/a.wav' }, CURRENT, true, true, true, null],
    ['corrected with a stale render', {}, stale, STALE, true, true, false, 'Re-render before exporting.'],
    ['corrected while busy', {}, busy, CURRENT, true, true, false, null],
    ['without an export callback', {}, ready, CURRENT, true, false, false, null],
    ['original with a stale render', { vocal: 'original' }, stale, STALE, true, true, true, null],
    ['original while busy', { vocal: 'original' }, busy, CURRENT, true, true, false, null],
    ['original without a recording', { vocal: 'original' }, { kind: 'unavailable', reason: 'No corrected recording to export yet.' }, { kind: 'none' }, false, true, false,
      'Import a vocal first.'],
    ['blocked by the rate', { format: 'mp3-320' }, ready, CURRENT, true, true, false, 'MP3 supports up to 48 kHz; this recording is 96 kHz. Choose WAV.'],
  ];
  it.each(cases)('%s', (_name, change, view, render, hasAudio, canExport, enabled, note) => {
    const inputs = { options: opts(change), view, render, hasAudio, canExport, hasBacking: false, sampleRateHz: change.format === 'mp3-320' ? 96_000 : 48_000 };
    expect([exportEnabled(inputs), noteUnderButton(inputs)]).toEqual([enabled, note]);
  });
});

describe('summary line', () => {
  // The channels named are those of the file written: mono unless the instrumental, a stereo vocal
  // (its own or with the singers' bus) or harmony voices beside a corrected vocal make it stereo.
  const cases: [Partial<ExportOptions>, number, number, string][] = [
    [{}, 1, 0, 'Mono WAV 24-bit · raw corrected vocal · new file, never overwrites'],
    [{}, 2, 0, 'Stereo WAV 24-bit · raw corrected vocal · new file, never overwrites'],
    [{ effects: true, format: 'mp3-320' }, 1, 0, 'Mono MP3 320 kbps · corrected vocal, with mix effects · new file, never overwrites'],
    [{ effects: true }, 1, 2, 'Stereo WAV 24-bit · corrected vocal, with mix effects · new file, never overwrites'],
    [{ instrumental: true, format: 'wav16', range: LOOP }, 1, 0,
      'Stereo WAV 16-bit · raw corrected vocal with the instrumental, levels as set · loop only · new file, never overwrites'],
    [{ vocal: 'original', instrumental: true, effects: true }, 1, 0,
      'Stereo WAV 24-bit · original vocal, no pitch or timing changes with the instrumental, with mix effects · new file, never overwrites'],
    [{ vocal: 'original', format: 'mp3-128' }, 1, 1, 'Mono MP3 128 kbps · original vocal, no pitch or timing changes · new file, never overwrites'],
  ];
  it.each(cases)('%j with %i vocal channel(s) and %i harmony voice(s)', (change, channels, harmonies, line) => {
    expect(summaryLine(opts(change), channels, harmonies)).toBe(line);
  });

  // A chain render answers two channels, so a mono lead through an active vocal chain (corrected
  // vocal only) or master chain is written as stereo; a chain the export does not render through
  // leaves it mono.
  const ON = chain({ post: [slot('A')] });
  const OFF = chain({ post: [slot('A', { bypass: true })] });
  const mixOf = (chains: Partial<Record<ChainKey, PluginChain>>, bypassed: Record<string, boolean> = {}) => ({
    chainOf: (key: ChainKey) => chains[key],
    bypassed,
  });
  const chained: [string, Partial<ExportOptions>, ReturnType<typeof mixOf>, 'Mono' | 'Stereo'][] = [
    ['a vocal chain on', { effects: true }, mixOf({ vocal: ON }), 'Stereo'],
    ['a master chain on', { effects: true }, mixOf({ master: ON }), 'Stereo'],
    ['a vocal chain bypassed as a whole', { effects: true }, mixOf({ vocal: ON }, { vocal: true }), 'Mono'],
    ['a master chain bypassed as a whole', { effects: true }, mixOf({ master: ON }, { master: true }), 'Mono'],
    ['a vocal chain with every slot off', { effects: true }, mixOf({ vocal: OFF }), 'Mono'],
    ['a master chain with every slot off', { effects: true }, mixOf({ master: OFF }), 'Mono'],
    ['chains on but effects off', {}, mixOf({ vocal: ON, master: ON }), 'Mono'],
    ['the original vocal with a vocal chain', { vocal: 'original', effects: true }, mixOf({ vocal: ON }), 'Mono'],
    ['the original vocal with a master chain', { vocal: 'original', effects: true }, mixOf({ master: ON }), 'Stereo'],
  ];
  it.each(chained)('a mono lead with %s', (_name, change, chains, channels) => {
    expect(summaryLine(opts(change), 1, 0, chains).split(' ')[0]).toBe(channels);
  });
});

describe('file name, filter and destination', () => {
  const names: [string | null, Partial<ExportOptions>, string][] = [
    ['take.final.wav', {}, 'take.final-corrected.wav'],
    ['take.final.wav', { instrumental: true, range: LOOP, format: 'mp3-192' }, 'take.final-mix-loop.mp3'],
    ['take.wav', { vocal: 'original' }, 'take-original.wav'],
    ['take.wav', { vocal: 'original', instrumental: true, format: 'wav16' }, 'take-original-mix.wav'],
    [null, {}, 'vocal-corrected.wav'],
    ['', {}, 'vocal-corrected.wav'],
    ['.wav', {}, 'vocal-corrected.wav'],
    ['noextension', {}, 'noextension-corrected.wav'],
  ];
  it.each(names)('%s with %j → %s', (fileName, change, name) => {
    expect(defaultFileName(fileName, opts(change))).toBe(name);
  });

  it('names the filter by bits or as MP3 audio', () => {
    expect(['wav24', 'wav16', 'mp3-320', 'mp3-128'].map((format) => dialogFilter(format as ExportOptions['format']))).toEqual([
      { name: '24-bit WAV', extension: 'wav' },
      { name: '16-bit WAV', extension: 'wav' },
      { name: 'MP3 audio', extension: 'mp3' },
      { name: 'MP3 audio', extension: 'mp3' },
    ]);
  });

  const destinations: [string, ExportOptions['format'], string | null][] = [
    ['/home/you/take.mp3', 'mp3-320', null],
    ['/home/you/take.MP3', 'mp3-128', null],
    ['/home/you/take.Wav', 'wav16', null],
    ['/home/you/take.wav', 'mp3-320', 'Choose an absolute destination ending in .mp3.'],
    ['/home/you/take.mp3', 'wav24', 'Choose an absolute destination ending in .wav.'],
    ['take.mp3', 'mp3-320', 'Choose an absolute destination ending in .mp3.'],
    ['/home/you/.mp3', 'mp3-320', 'Choose an absolute destination ending in .mp3.'],
    ['/home/you/take.', 'wav24', 'Choose an absolute destination ending in .wav.'],
    ['/home/you/take.wav/', 'wav24', 'Choose an absolute destination ending in .wav.'],
    ['/home/you.wav/take', 'wav24', 'Choose an absolute destination ending in .wav.'],
  ];
  it.each(destinations)('%s as %s', (path, format, problem) => {
    expect(destinationProblem(path, format)).toBe(problem);
  });
});

describe('timing', () => {
  it.each([
    [0, '0:00.0'], [-50, '0:00.0'], [99, '0:00.0'], [1_250, '0:01.2'], [59_999, '0:59.9'], [61_000, '1:01.0'], [3_725_400, '62:05.4'],
  ])('%i ms reads %s', (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });

  it('finishes the running step when the next starts and every step when the record ends', () => {
    let timing = startTiming(100);
    timing = startStep(timing, 'Capturing plugin settings…', 100);
    timing = startStep(timing, 'Encoding WAV…', 250);
    expect(totalLabel(timing, false)).toBe('Elapsed');
    const done = finishTiming(timing, 400);
    expect(done).toEqual({
      startedAt: 100,
      finishedAt: 400,
      steps: [
        { label: 'Capturing plugin settings…', startedAt: 100, finishedAt: 250 },
        { label: 'Encoding WAV…', startedAt: 250, finishedAt: 400 },
      ],
    });
    expect([totalLabel(done, false), totalLabel(done, true), stepLabel(done.steps[1]!.label)]).toEqual([
      'Total export time', 'Stopped after', 'Encoding WAV',
    ]);
  });
});
