import { describe, expect, it } from 'vitest';
import { STATE, chain, fullChain, lane, slot } from '../../testing/chains';
import { isPluginState, legacyChain, validateChain, validateLaneSections, type PluginChain } from '.';

/** The full chain with one part replaced through a plain-object edit. */
function edited(edit: (c: Record<string, any>) => void): unknown {
  const c = JSON.parse(JSON.stringify({ ...fullChain(), sidechainSource: 'vocal' }));
  edit(c);
  return c;
}

describe('validateChain', () => {
  it('takes a full chain and an empty one', () => {
    expect(validateChain(edited(() => {}))).toBe(true);
    expect(validateChain(chain())).toBe(true);
    expect(validateChain(chain({ pre: [slot('a', { state: STATE, preset: 'Warm', sidechain: false })] }))).toBe(true);
  });

  const refused: [string, unknown][] = [
    ['null', null],
    ['an array', []],
    ['no dry path', edited((c) => delete c.dry)],
    ['lanes not a list', edited((c) => (c.lanes = {}))],
    ['a slot id twice across paths', edited((c) => (c.post[0].id = 'A'))],
    ['a slot id with a space', edited((c) => (c.pre[0].id = 'a b'))],
    ['a slot id of 65 characters', edited((c) => (c.pre[0].id = 'x'.repeat(65)))],
    ['an empty class id', edited((c) => (c.pre[0].plugin.classId = ''))],
    ['an unknown category', edited((c) => (c.pre[0].plugin.category = 'fun'))],
    ['a plug-in name of 201 characters', edited((c) => (c.pre[0].plugin.name = 'n'.repeat(201)))],
    ['a mix above 1', edited((c) => (c.pre[0].mix = 1.01))],
    ['an output level below -60 dB', edited((c) => (c.pre[0].outputDb = -61))],
    ['a null state', edited((c) => (c.pre[0].state = null))],
    ['a state that is not a plug-in state', edited((c) => (c.pre[0].state = '{"classId":"x"}'))],
    ['a null preset', edited((c) => (c.pre[0].preset = null))],
    ['a text sidechain flag', edited((c) => (c.pre[0].sidechain = 'yes'))],
    ['a dry level above 12 dB', edited((c) => (c.dry.levelDb = 12.5))],
    ['a dry level that is not finite', edited((c) => (c.dry.levelDb = null))],
    ['a null sidechain source', edited((c) => (c.sidechainSource = null))],
    ['another sidechain source', edited((c) => (c.sidechainSource = 'master'))],
    ['a lane named "dry"', edited((c) => (c.lanes[0].id = 'dry'))],
    ['a lane id twice', edited((c) => c.lanes.push({ ...c.lanes[0], slots: [] }))],
    ['a lane name of 81 characters', edited((c) => (c.lanes[0].name = 'n'.repeat(81)))],
    ['a lane colour outside the six', edited((c) => (c.lanes[0].color = 'red'))],
    ['a lane send below -120 dB', edited((c) => (c.lanes[0].sendDb = -121))],
    ['a null lane sections', edited((c) => (c.lanes[0].sections = null))],
    ['a bad slot in a lane', edited((c) => (c.lanes[0].slots[0].bypass = 0))],
    ['17 lanes', chain({ lanes: Array.from({ length: 17 }, (_, i) => lane(`L${i}`)) })],
    ['49 slots', chain({ pre: Array.from({ length: 40 }, (_, i) => slot(`a${i}`)), post: Array.from({ length: 9 }, (_, i) => slot(`b${i}`)) })],
  ];
  it.each(refused)('refuses %s', (_name, value) => {
    expect(validateChain(value)).toBe(false);
  });

  it('takes the limits themselves', () => {
    const limits: PluginChain = chain({
      pre: Array.from({ length: 32 }, (_, i) => slot(`a${i}`, { mix: 0, outputDb: 24 })),
      lanes: Array.from({ length: 16 }, (_, i) =>
        lane(`L${i}`, { name: '🎤'.repeat(80), sendDb: -120, returnDb: 12, slots: [slot(`b${i}`, { outputDb: -60 })] }),
      ),
    });
    expect(validateChain(limits)).toBe(true);
  });
});

describe('validateLaneSections', () => {
  const levels = (count: number) => Array.from({ length: count }, (_, i) => ({ markerId: `m${i}`, db: 0 }));
  const cases: [string, unknown, boolean][] = [
    ['512 levels', { on: true, target: 'return', levels: levels(512) }, true],
    ['513 levels', { on: true, target: 'return', levels: levels(513) }, false],
    ['a marker twice', { on: false, target: 'send', levels: [{ markerId: 'm', db: 0 }, { markerId: 'm', db: 1 }] }, false],
    ['an empty marker id', { on: false, target: 'send', levels: [{ markerId: '', db: 0 }] }, false],
    ['a level above 12 dB', { on: false, target: 'send', levels: [{ markerId: 'm', db: 13 }] }, false],
    ['another target', { on: false, target: 'both', levels: [] }, false],
    ['a missing flag', { target: 'send', levels: [] }, false],
  ];
  it.each(cases)('%s: %s', (_name, value, valid) => {
    expect(validateLaneSections(value)).toBe(valid);
  });
});

describe('isPluginState', () => {
  const cases: [string, unknown, boolean][] = [
    ['a state', STATE, true],
    ['a missing controller', JSON.stringify({ classId: 'c', component: 'a' }), false],
    ['a number field', JSON.stringify({ classId: 'c', component: 'a', controller: 1 }), false],
    ['an array', '[]', false],
    ['not JSON', '{', false],
    ['not a text', { classId: 'c', component: 'a', controller: 'b' }, false],
    ['over 4 MiB', JSON.stringify({ classId: 'c', component: 'a'.repeat(4_194_304), controller: '' }), false],
  ];
  it.each(cases)('%s: %s', (_name, value, valid) => {
    expect(isPluginState(value)).toBe(valid);
  });
});

describe('legacyChain', () => {
  it('keeps the old plug-in as the one slot of the lead chain', () => {
    const c = legacyChain({ bypass: true, state: JSON.stringify({ classId: 'ABC', component: '', controller: '' }) });
    expect(c.pre).toEqual([
      {
        id: 'nectar',
        plugin: { classId: 'ABC', name: 'Nectar 4', vendor: 'iZotope', category: 'suite' },
        bypass: true,
        mix: 1,
        outputDb: 0,
        state: JSON.stringify({ classId: 'ABC', component: '', controller: '' }),
      },
    ]);
    expect({ ...c, pre: [] }).toEqual(chain());
    expect(validateChain(c)).toBe(true);
  });

  const classIds: [string, string][] = [
    ['{"classId":12}', '12'],
    ['{"component":"x"}', ''],
    ['not json', ''],
  ];
  it.each(classIds)('takes the class id of %s as "%s"', (state, classId) => {
    expect(legacyChain({ bypass: false, state }).pre[0]!.plugin.classId).toBe(classId);
  });
});
