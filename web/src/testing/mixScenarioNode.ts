// The mix scenario through the processor's class, block by block as the audio graph would call
// it: the reference the browser's offline render is compared with, and the Node benchmark.
import { FakePort } from '../playback/mix/testPort';
import { VocalMix } from '../playback/mix/VocalMix';
import { mixScenario, type MixScenario, type MixScenarioShape } from './mixScenario';

const QUANTUM = 128;

export function renderScenarioInNode(
  shape: MixScenarioShape,
  scenario: MixScenario = mixScenario(shape),
): { left: Float32Array; right: Float32Array } {
  const mix = new VocalMix(new FakePort(), shape.rate);
  for (const message of scenario.messages) mix.handle(message);
  mix.handle({ type: 'vst-config', stage: 2, id: 0 });
  const left = new Float32Array(scenario.frames);
  const right = new Float32Array(scenario.frames);
  const out = [new Float32Array(QUANTUM), new Float32Array(QUANTUM)];
  const blocks = scenario.inputs.map((samples) => (samples === null ? [] : [new Float32Array(QUANTUM)]));
  for (let start = 0; start < scenario.frames; start += QUANTUM) {
    scenario.inputs.forEach((samples, input) => {
      if (samples === null) return;
      const block = blocks[input]![0]!;
      block.fill(0);
      block.set(samples.subarray(start, Math.min(samples.length, start + QUANTUM)));
    });
    mix.process(blocks, out, start / shape.rate);
    const n = Math.min(QUANTUM, scenario.frames - start);
    left.set(out[0]!.subarray(0, n), start);
    right.set(out[1]!.subarray(0, n), start);
  }
  return { left, right };
}
