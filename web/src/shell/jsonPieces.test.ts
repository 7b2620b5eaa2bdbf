import { describe, expect, it } from 'vitest';
import { jsonPlan, parsePlanned, type JsonPlan } from './jsonPieces';

const encode = (text: string) => new TextEncoder().encode(text);
const noPause = () => Promise.resolve();

/** What the pieces give, or the name of what they throw. */
async function planned(bytes: Uint8Array, pieceBytes: number): Promise<unknown> {
  try {
    return { value: await parsePlanned(bytes, jsonPlan(bytes, pieceBytes), noPause) };
  } catch (failure) {
    return { thrown: (failure as Error).name };
  }
}

function whole(bytes: Uint8Array): unknown {
  try {
    return { value: JSON.parse(new TextDecoder().decode(bytes)) as unknown };
  } catch (failure) {
    return { thrown: (failure as Error).name };
  }
}

const frames = (count: number) => Array.from({ length: count }, (_, i) => ({ timeSeconds: i / 100, frequencyHz: 220 + i / 3, confidence: i % 2 === 0 ? 0.9 : null }));
const manifest = {
  ticket: 'session-7',
  manifest: {
    version: 1,
    audio: { assetId: 'asset-1', fileName: 'lead "take" [2], {b}.wav' },
    analysis: { analysisId: 'analysis-2', frames: frames(90) },
    vocals: [
      { id: 's1', analysis: { frames: frames(40) }, note: 'a \\"quoted\\" ] bracket' },
      { id: 's2', analysis: null, render: { renderId: 'r-3', bakedNoteGainRegions: [] } },
    ],
    ui: { 'ü-key': 'ß\u00e9\u{1f3b5}', '': 0, '10': 'ten', '2': 'two', nested: [[[1, [2, { deep: [3] }]]], {}], escapes: '\\\\\n\t\u0000/' },
  },
};

describe('a JSON reply parsed in pieces', () => {
  const text = JSON.stringify(manifest);
  const spaced = JSON.stringify(manifest, null, 3).replace(/\n/g, '\r\n');

  it.each([
    ['a manifest in small pieces', text, 64],
    ['a manifest written with space and CRLF', spaced, 50],
    ['pieces smaller than any value', text, 1],
    ['a byte order mark in front', `\ufeff${text}`, 64],
    ['a top-level array', JSON.stringify(frames(30)), 40],
    ['a key "__proto__" and repeated keys, the last one winning', `{"a":1,"__proto__":{"polluted":true},"b":[${'0,'.repeat(40)}0],"a":2}`, 16],
    ['a plain number', ' 12.5e3 ', 1],
  ])('%s: what one JSON.parse gives, keys in its order', async (_name, json, pieceBytes) => {
    const bytes = encode(json);
    const result = (await planned(bytes, pieceBytes)) as { value: unknown };
    expect(result).toEqual(whole(bytes));
    expect(JSON.stringify(result.value)).toBe(JSON.stringify((whole(bytes) as { value: unknown }).value));
  });

  it('keeps "__proto__" an own member and lets nothing else in', async () => {
    const { value } = (await planned(encode(`{"__proto__":{"polluted":true},"x":[${'1,'.repeat(30)}1]}`), 8)) as { value: Record<string, unknown> };
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['__proto__', 'x']);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('divides a large value, so that no piece is larger than asked for unless it is one value', () => {
    const bytes = encode(text);
    const sizes: number[] = [];
    const walk = (plan: JsonPlan) => {
      if (plan.kind === 'whole') sizes.push(plan.to - plan.from);
      else for (const part of plan.parts) part.kind === 'run' ? sizes.push(part.to - part.from) : walk(part.plan);
    };
    walk(jsonPlan(bytes, 256)!);
    expect(sizes.length).toBeGreaterThan(10);
    expect(Math.max(...sizes)).toBeLessThanOrEqual(256);
  });

  it.each([
    ['a trailing comma in an array', '[1,2,3,]'],
    ['a trailing comma in an object', '{"a":[1,2,3],"b":2,}'],
    ['two values without a comma', '[[1,2] [3,4]]'],
    ['a missing colon', '{"a" [1,2,3,4,5,6]}'],
    ['a key that is not a string', '{a:[1,2,3,4,5,6]}'],
    ['mismatched brackets', '{"a":[1,2,3,4,5,6}]'],
    ['an unclosed string', '["abc,1,2,3,4,5,6]'],
    ['bytes after the value', '[1,2,3,4,5,6] x'],
    ['a byte order mark inside', '[1,2,\ufeff3,4,5,6]'],
    ['nothing', '  '],
    ['a literal cut short', '[tru,1,2,3,4,5,6]'],
  ])('fails where JSON.parse fails: %s', async (_name, json) => {
    const bytes = encode(json);
    expect(whole(bytes)).toEqual({ thrown: 'SyntaxError' });
    expect(await planned(bytes, 4)).toEqual({ thrown: 'SyntaxError' });
  });

  it('lets the page have its thread before every piece', async () => {
    const bytes = encode(JSON.stringify(frames(50)));
    const plan = jsonPlan(bytes, 200)!;
    let pauses = 0;
    await parsePlanned(bytes, plan, async () => void (pauses += 1));
    expect(plan.kind === 'array' && plan.parts.length).toBeGreaterThan(5);
    expect(pauses).toBe(plan.kind === 'array' ? plan.parts.length : 0);
  });
});
