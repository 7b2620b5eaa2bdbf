import { describe, expect, it } from 'vitest';
import {
  centsOff,
  formatCents,
  formatChannels,
  formatClock,
  formatDuration,
  formatGainDb,
  formatLevel,
  formatPercent,
  formatRate,
  isBlackKey,
  midiFromHz,
  noteName,
} from './format';

describe('format', () => {
  const texts: [string, string, string][] = [
    ['noteName 60', noteName(60), 'C4'],
    ['noteName 61', noteName(61), 'C#4'],
    ['noteName 59.6', noteName(59.6), 'C4'],
    ['noteName 0', noteName(0), 'C-1'],
    ['formatCents 0', formatCents(0), '±0¢'],
    ['formatCents −7', formatCents(-7), '\u22127¢'],
    ['formatCents 12', formatCents(12), '+12¢'],
    ['formatClock 76.8', formatClock(76.8), '01:16.800'],
    ['formatClock 59.9996', formatClock(59.9996), '01:00.000'],
    ['formatClock null', formatClock(null), '--:--.---'],
    ['formatClock null without milliseconds', formatClock(null, { millis: false }), '--:--'],
    ['formatClock negative', formatClock(-3, { millis: false }), '00:00'],
    ['formatClock past an hour', formatClock(6000), '100:00.000'],
    ['formatDuration 65', formatDuration(65), '1m 5.0s'],
    ['formatDuration 5', formatDuration(5), '5.0s'],
    ['formatRate 48000', formatRate(48000), '48 kHz'],
    ['formatRate 44100', formatRate(44100), '44.1 kHz'],
    ['formatChannels 1', formatChannels(1), 'Mono'],
    ['formatChannels 2', formatChannels(2), 'Stereo'],
    ['formatChannels 6', formatChannels(6), '6 ch'],
    ['formatPercent 0.745', formatPercent(0.745), '75%'],
    ['formatGainDb 1.5', formatGainDb(1.5), '+1.5 dB'],
    ['formatGainDb −3', formatGainDb(-3), '-3.0 dB'],
    ['formatGainDb −0.04', formatGainDb(-0.04), '0.0 dB'],
    ['formatLevel null', formatLevel(null), 'Silence'],
    ['formatLevel −18.24', formatLevel(-18.24), '-18.2 dBFS'],
  ];
  it.each(texts)('%s', (_name, actual, expected) => expect(actual).toBe(expected));

  it('knows the black keys, the cents off and MIDI from hertz', () => {
    expect([60, 61, 62, 63, 64, 65, 66].map(isBlackKey)).toEqual([false, true, false, true, false, false, true]);
    expect([60.2, 60.5, 59.51, 60].map(centsOff)).toEqual([20, -50, -49, 0]);
    expect(midiFromHz(440)).toBe(69);
    expect(midiFromHz(220)).toBeCloseTo(57, 12);
  });
});
