// @vitest-environment jsdom
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { act, render } from '../testing/render';
import { useReleased } from './released';

type Given = { value: string | null; hold: boolean };

describe('useReleased', () => {
  it('withholds a new value while held, hands it on once released, and keeps it through a later hold', () => {
    const seen: (string | null)[] = [];
    let give: (given: Given) => void = () => {};
    function Probe() {
      const [given, setGiven] = useState<Given>({ value: 'a', hold: false });
      give = setGiven;
      seen.push(useReleased(given.value, given.hold));
      return null;
    }
    render(<Probe />);
    const steps: Given[] = [
      { value: 'a', hold: true },
      { value: 'b', hold: true },
      { value: 'b', hold: false },
      { value: 'b', hold: true },
      { value: null, hold: true },
    ];
    for (const step of steps) act(() => give(step));
    expect(seen).toEqual(['a', 'a', null, 'b', 'b', null]);
  });
});
