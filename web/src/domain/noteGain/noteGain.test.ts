import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { correctedAudio as render, sungNote as note, tuningSettings as settings } from '../../testing/records';
import type { NoteGain, NoteLength, SungNote, TimingMove } from '../audio';
import { FEATHER_SECONDS, NoteGainEnvelope, bakedGainRegions, gainPreviewRegions, type GainRegion } from '.';

// The back end's note gain tests paint the same cases into a buffer; both must read the same.
const CASES = resolve(__dirname, '../../../../app/tests/data/note_gain_cases.json');

interface Probe {
  timeSeconds: number;
  gainDb: number;
}

interface CaseFile {
  featherSeconds: number;
  toleranceDb: number;
  cases: { name: string; regions: GainRegion[]; probes: Probe[] }[];
  placedCases: {
    name: string;
    notes: Pick<SungNote, 'id' | 'startSeconds' | 'endSeconds'>[];
    gains: NoteGain[];
    lengths: NoteLength[];
    timingMoves: TimingMove[];
    probes: Probe[];
  }[];
}

const cases = JSON.parse(readFileSync(CASES, 'utf8')) as CaseFile;

function expectProbes(envelope: NoteGainEnvelope, probes: readonly Probe[]): void {
  for (const probe of probes) {
    expect(Math.abs(envelope.gainAt(probe.timeSeconds) - probe.gainDb), `at ${probe.timeSeconds} s`)
      .toBeLessThanOrEqual(cases.toleranceDb);
  }
}

describe('NoteGainEnvelope, the shared cases', () => {
  it('feathers as far as the back end does', () => {
    expect(FEATHER_SECONDS).toBe(cases.featherSeconds);
  });

  it.each(cases.cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    expectProbes(new NoteGainEnvelope(c.regions), c.probes);
  });

  it.each(cases.placedCases.map((c) => [c.name, c] as const))('placed: %s', (_name, c) => {
    const notes = c.notes.map((n) => note(n.id, n.startSeconds, n.endSeconds));
    const baked = bakedGainRegions(notes, settings({ noteGain: c.gains, noteLengths: c.lengths }),
      render({ timingMoves: c.timingMoves }));
    expectProbes(new NoteGainEnvelope(baked), c.probes);
  });
});

describe('NoteGainEnvelope', () => {
  const regions: GainRegion[] = [
    { startSeconds: 1, endSeconds: 2, gainDb: -6 },
    { startSeconds: 1.5, endSeconds: 3, gainDb: 4 },
  ];

  it('answers a query back in time as a fresh envelope does', () => {
    const played = new NoteGainEnvelope(regions);
    const times = [0.5, 0.97, 1.2, 1.52, 2.01, 2.5, 3.1, 1.03, 0.2, 1.55, 2.99];
    const answers = times.map((t) => played.gainAt(t));
    expect(answers).toEqual(times.map((t) => new NoteGainEnvelope(regions).gainAt(t)));
  });

  const ignored: [string, GainRegion][] = [
    ['a start that is not a number', { startSeconds: Number.NaN, endSeconds: 2, gainDb: -6 }],
    ['an infinite end', { startSeconds: 1, endSeconds: Number.POSITIVE_INFINITY, gainDb: -6 }],
    ['an infinite gain', { startSeconds: 1, endSeconds: 2, gainDb: Number.NEGATIVE_INFINITY }],
    ['a reversed region', { startSeconds: 2, endSeconds: 1, gainDb: -6 }],
    ['an empty region', { startSeconds: 1, endSeconds: 1, gainDb: -6 }],
    ['0 dB', { startSeconds: 1, endSeconds: 2, gainDb: 0 }],
  ];
  it.each(ignored)('leaves out %s', (_name, region) => {
    const envelope = new NoteGainEnvelope([region]);
    expect([0.5, 1, 1.5, 2, 2.5].map((t) => envelope.gainAt(t))).toEqual([0, 0, 0, 0, 0]);
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY, Number.NEGATIVE_INFINITY])('gives 0 dB at %s', (time) => {
    const envelope = new NoteGainEnvelope([{ startSeconds: -10, endSeconds: 10, gainDb: -6 }]);
    expect(envelope.gainAt(time)).toBe(0);
    expect(envelope.gainAt(0)).toBe(-6);
  });
});

describe('bakedGainRegions', () => {
  const notes = [note('a', 1, 2), note('b', 2, 3), note('c', 4, 5)];
  const moves: TimingMove[] = [
    { sourceStartSeconds: 0.99, sourceEndSeconds: 2.01, sourceSeconds: 1, targetSeconds: 1.25 },
    { sourceStartSeconds: 0.5, sourceEndSeconds: 3.5, sourceSeconds: 1, targetSeconds: 0.9 },
  ];

  it('places every note as the render did, with its gain or 0 dB', () => {
    const baked = bakedGainRegions(
      notes,
      settings({ noteGain: [{ noteId: 'a', gainDb: -3 }], noteLengths: [{ noteId: 'b', durationSeconds: 0.5 }] }),
      render({ timingMoves: moves }),
      48000,
    );
    expect(baked).toEqual([
      { noteId: 'a', startSeconds: 1.25, endSeconds: 2.25, gainDb: -3, envelopeVersion: 2, sampleRateHz: 48000 },
      { noteId: 'b', startSeconds: 2 - 0.1, endSeconds: 2 - 0.1 + 0.5, gainDb: 0, envelopeVersion: 2, sampleRateHz: 48000 },
      { noteId: 'c', startSeconds: 4, endSeconds: 5, gainDb: 0, envelopeVersion: 2, sampleRateHz: 48000 },
    ]);
  });

  it('leaves out the version and rate it was not given', () => {
    const [region] = bakedGainRegions([note('a', 1, 2)], settings(), render({ noteGainEnvelopeVersion: undefined }));
    expect(region).toEqual({ noteId: 'a', startSeconds: 1, endSeconds: 2, gainDb: 0 });
  });
});

describe('gainPreviewRegions', () => {
  const notes = [note('c', 3, 4), note('a', 1, 2), note('b', 2, 3), note('gone', 5, 6)];
  const renderSettings = settings({ noteGain: [{ noteId: 'a', gainDb: -3 }, { noteId: 'b', gainDb: 2 }, { noteId: 'gone', gainDb: 1 }] });
  const desired: NoteGain[] = [{ noteId: 'a', gainDb: -3 }, { noteId: 'c', gainDb: 5 }];
  const ids = ['a', 'b', 'c'];

  const table: [string, number | undefined, string[]][] = [
    ['version 2 corrects only the changed gains', 2, ['b:0', 'c:5']],
    ['version 1 also corrects every baked gain', undefined, ['a:-3', 'b:0', 'c:5']],
  ];
  it.each(table)('%s, by start', (_name, version, expected) => {
    const baked = bakedGainRegions(notes, renderSettings, render({ noteGainEnvelopeVersion: version }));
    const preview = gainPreviewRegions(baked, desired, ids);
    expect(preview.map((region) => `${region.noteId}:${region.desiredDb}`)).toEqual(expected);
  });
});
