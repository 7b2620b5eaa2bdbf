import { describe, expect, it } from 'vitest';
import { failureSentence } from './sentence';

describe('failureSentence', () => {
  const FALLBACK = 'The session could not be opened.';
  // [the failure's own text, as it reads inside a message]
  const cases: [string, string][] = [
    ['Unable to decode audio data', 'Unable to decode audio data.'],
    ['The folder is read-only.', 'The folder is read-only.'],
    ['Is the disk full?', 'Is the disk full?'],
    ['The plugin said "stop."', 'The plugin said "stop."'],
    ['  Disk full \n', 'Disk full.'],
    ['', FALLBACK],
    ['   ', FALLBACK],
  ];
  it.each(cases)('%j reads %j', (text, sentence) => {
    expect(failureSentence(text, FALLBACK)).toBe(sentence);
  });
});
