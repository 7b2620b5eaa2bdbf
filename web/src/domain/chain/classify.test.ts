import { describe, expect, it } from 'vitest';
import { classifyPlugin, type PluginCategory } from '.';

describe('classifyPlugin', () => {
  const cases: [string, string, PluginCategory][] = [
    // Installed effects of the test machine: name first, sub-category when the name says nothing.
    ['ZamVerb', 'Fx', 'space'],
    ['ZamDelay', 'Fx|Delay', 'space'],
    ['ZamCompX2', 'Fx|Dynamics', 'dynamics'],
    ['ZaMaximX2', 'Fx|Dynamics', 'dynamics'],
    ['ZamEQ2', 'Fx|EQ', 'tone'],
    ['ZamGEQ31', 'Fx|EQ', 'tone'],
    ['ZamPhono', 'Fx', 'utility'],
    // The order of the rules.
    ['Nectar 4', 'Fx', 'suite'],
    ['  ozone 11 ', '', 'suite'],
    ['Nectar 4 Elements', 'Fx', 'utility'],
    ['De-Reverb', 'Fx|Reverb', 'repair'],
    ['Insight 2', 'Fx|Restoration', 'utility'],
    ['Cleaner', 'Fx|Restoration', 'repair'],
    ['Vocal Monitor', 'Fx|EQ', 'utility'],
    ['Stereo Width', 'Fx|Dynamics', 'space'],
    ['Auto Tune Pro', '', 'voice'],
    ['Gate', '', 'dynamics'],
    ['De-esser', '', 'dynamics'],
    ['Tape Saturator', 'Fx|Dynamics', 'tone'],
    ['Thing', 'Fx|Pitch Shift', 'voice'],
    ['Thing', 'Fx|Mastering', 'suite'],
    ['Thing', 'Fx|Analyzer|Reverb', 'utility'],
    ['Thing', 'Fx|Reverbs', 'utility'],
    ['Thing', '', 'utility'],
  ];
  it.each(cases)('%s with "%s" is %s', (name, subCategories, category) => {
    expect(classifyPlugin(name, subCategories)).toBe(category);
  });

  it('defaults the sub-categories to none', () => {
    expect(classifyPlugin('Plain')).toBe('utility');
  });
});
