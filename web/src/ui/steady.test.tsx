// @vitest-environment jsdom
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { act, render } from '../testing/render';
import { useSteadyHandlers } from './steady';

setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc') as () => void;

describe('useSteadyHandlers', () => {
  it('calls the latest handler and keeps nothing of an earlier render alive', async () => {
    const calls: string[] = [];
    const seen: { steady: { onPick: (name: string) => void } | null; show: (song: { name: string }) => void } = {
      steady: null,
      show: () => {},
    };
    // A render's handler sees that render's song, as a page's handlers see its state.
    function Picker({ initial }: { initial: () => { name: string } }) {
      const [song, show] = useState(initial);
      seen.show = show;
      seen.steady = useSteadyHandlers({ onPick: (name: string) => calls.push(`${song.name}:${name}`) });
      return null;
    }
    let gone: WeakRef<object> | null = null;
    render(
      <Picker
        initial={() => {
          const first = { name: 'first' };
          gone = new WeakRef(first);
          return first;
        }}
      />,
    );
    const kept = seen.steady;
    // Two renders on: React's own previous render no longer holds the first song either.
    act(() => seen.show({ name: 'second' }));
    act(() => seen.show({ name: 'third' }));
    expect(seen.steady).toBe(kept);
    seen.steady!.onPick('a');
    expect(calls).toEqual(['third:a']);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    collect();
    expect(gone!.deref()).toBeUndefined();
  });
});
