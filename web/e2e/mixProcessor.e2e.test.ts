// The mix processor "vocal-mix" in Chromium's offline context against its class in Node: the same
// inputs and settings give the same output.
import { describe, expect, it } from 'vitest';
import type { MixScenarioShape } from '../src/testing/mixScenario';
import { renderScenarioInNode } from '../src/testing/mixScenarioNode';
import { useHarnessTest } from './harness';

const t = useHarnessTest('mix-processor');

describe('vocal-mix in an offline context', () => {
  it('agrees with the processor class in Node within 1e-6, every effect on', async () => {
    const shape: MixScenarioShape = { seconds: 1.5, rate: 44_100, singers: 3, harmonies: 2 };
    const browserMix = await t.page.evaluate(
      (s) => (window as unknown as { exportHarness: { mixScenario(s: MixScenarioShape): Promise<{ left: number[]; right: number[] }> } }).exportHarness.mixScenario(s),
      shape,
    );
    const nodeMix = renderScenarioInNode(shape);
    let largest = 0;
    let loudest = 0;
    for (const [ours, theirs] of [[nodeMix.left, browserMix.left], [nodeMix.right, browserMix.right]] as const) {
      expect(theirs.length).toBe(ours.length);
      for (let i = 0; i < ours.length; i += 1) {
        largest = Math.max(largest, Math.abs(ours[i]! - theirs[i]!));
        loudest = Math.max(loudest, Math.abs(ours[i]!));
      }
    }
    expect(loudest).toBeGreaterThan(0.1);
    expect(largest).toBeLessThan(1e-6);
    expect(t.pageErrors).toEqual([]);
  });
});
