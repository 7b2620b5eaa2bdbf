import { describe, expect, it } from 'vitest';
import { releaser } from './released';

type Given = { value: string | null; hold: boolean };

describe('releaser', () => {
  it('withholds a new value while held, hands it on once released, and keeps it through a later hold', () => {
    const release = releaser<string>();
    const steps: Given[] = [
      { value: 'a', hold: false },
      { value: 'a', hold: true },
      { value: 'b', hold: true },
      { value: 'b', hold: false },
      { value: 'b', hold: true },
      { value: null, hold: true },
    ];
    expect(steps.map((step) => release(step.value, step.hold))).toEqual(['a', 'a', null, 'b', 'b', null]);
  });
});
