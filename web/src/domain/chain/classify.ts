// The category a plug-in is filed under, from its name first and its declared sub-categories second:
// makers file many effects under a broad sub-category ("Fx") that says little.
import type { PluginCategory } from './records';

const SUITE = /^(nectar|neutron|ozone)\s+\d+$/i;
const UTILITY = /insight|tonal balance|visual mixer|relay|\bmonitor\b|\bconnect\b|vocalign|analy[sz]|meter/i;

const NAME_PATTERNS: readonly [PluginCategory, RegExp][] = [
  ['utility', UTILITY],
  ['repair', /breath|de-?click|de-?clip|de-?crackle|de-?hum|de-?noise|de-?plosive|de-?reverb|isolate|repair|spectral editor/i],
  ['space', /reverb|verb\b|delay|echo|dimension|chorus|flanger|phaser|doubler|imager|width/i],
  ['voice', /pitch|voices|backer|harmon|vocoder|vocalsynth|\btune\b/i],
  ['dynamics', /compress|limit|maximi|\bgate\b|de-?ess|transient|auto-level|dynamics|impact|expander|leveler|stabili/i],
  ['tone', /\beq\b|equali|saturat|exciter|tape|sculpt|clarity|filter|distort|low end|match/i],
];

const SUB_CATEGORIES: readonly [string, PluginCategory][] = [
  ['Restoration', 'repair'],
  ['Analyzer', 'utility'],
  ['Reverb', 'space'],
  ['Delay', 'space'],
  ['Spatial', 'space'],
  ['Modulation', 'space'],
  ['Pitch Shift', 'voice'],
  ['Dynamics', 'dynamics'],
  ['EQ', 'tone'],
  ['Filter', 'tone'],
  ['Distortion', 'tone'],
  ['Mastering', 'suite'],
];

export function classifyPlugin(name: string, subCategories = ''): PluginCategory {
  if (SUITE.test(name.trim())) return 'suite';
  const parts = subCategories.split('|');
  if (parts.includes('Restoration') && !UTILITY.test(name)) return 'repair';
  for (const [category, pattern] of NAME_PATTERNS) if (pattern.test(name)) return category;
  for (const [part, category] of SUB_CATEGORIES) if (parts.includes(part)) return category;
  return 'utility';
}
