// A short first song in E♭ major, as a new user brings it in: a sung lead of eight 1.2 s notes
// (9.6 s) and a 12 s band playing the key's chords at 104 beats a minute, both 22.05 kHz mono.
import { writeFileSync } from 'node:fs';
import { addChords, eFlatProgression } from '../src/testing/songSignals';
import { sungPhrase } from './vocal';
import { wav16 } from './wav';

const RATE = 22_050;

export function writeFirstSong(leadPath: string, bandPath: string): void {
  writeFileSync(leadPath, sungPhrase(RATE, 1.2, [311.13, 349.23, 392, 415.3, 466.16, 415.3, 392, 349.23]));
  const band = new Float32Array(12 * RATE);
  const bar = 4 * (60 / 104);
  addChords(band, RATE, eFlatProgression(Math.floor(11 / bar), bar, 0));
  writeFileSync(bandPath, wav16(RATE, [band]));
}
