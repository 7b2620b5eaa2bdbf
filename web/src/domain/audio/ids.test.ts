import { afterEach, describe, expect, it, vi } from 'vitest';
import { newHarmonyFileId, newHarmonyId, newRvcJobId, newVocalTrackId, randomUuid } from './ids';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
// The back end's rules: track and file ids 1 to 64 of [A-Za-z0-9_-], job ids 1 to 80 of [A-Za-z0-9-].
const TRACK_OR_FILE_ID = /^[A-Za-z0-9_-]{1,64}$/;
const JOB_ID = /^[A-Za-z0-9-]{1,80}$/;

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('page ids', () => {
  it('makes singer ids of 43 characters that the back end accepts', () => {
    const id = newVocalTrackId();
    expect(id).toHaveLength(43);
    expect(id.startsWith('singer-')).toBe(true);
    expect(UUID.test(id.slice(7))).toBe(true);
    expect(TRACK_OR_FILE_ID.test(id)).toBe(true);
  });

  it.each([
    ['f', newHarmonyFileId],
    ['h', newHarmonyId],
  ])('makes %s ids from the time in base 36 and four random characters', (prefix, make) => {
    const now = Date.UTC(2026, 0, 1);
    for (let i = 0; i < 50; i += 1) {
      const id = make(now);
      expect(id).toMatch(new RegExp(`^${prefix}${now.toString(36)}[0-9a-z]{4}$`));
      expect(TRACK_OR_FILE_ID.test(id)).toBe(true);
    }
  });

  it('makes job ids that are UUIDs, also where randomUUID is missing (an insecure context)', () => {
    expect(newRvcJobId()).toMatch(UUID);
    expect(JOB_ID.test(newRvcJobId())).toBe(true);
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', { getRandomValues: real.getRandomValues.bind(real) });
    const ids = new Set(Array.from({ length: 20 }, () => randomUuid()));
    expect(ids.size).toBe(20);
    for (const id of ids) expect(id).toMatch(UUID);
  });
});
