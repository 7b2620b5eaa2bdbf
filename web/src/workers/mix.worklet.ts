// The mixing processor "vocal-mix" as exports use it for now: the vocal (input 0) plus the
// backing (input 1), held under the ceiling. It takes the processor's settings message and
// options so that its callers stay as they will be once the effects stages arrive.
interface MixMessage {
  settings?: unknown;
  ceiling?: number;
}

declare function registerProcessor(name: string, processor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: unknown);
}

const DEFAULT_CEILING = 0.98;

class VocalMixProcessor extends AudioWorkletProcessor {
  private ceiling = DEFAULT_CEILING;

  constructor(options?: { processorOptions?: { inactiveSpaceExport?: boolean } }) {
    super(options);
    this.port.onmessage = (event: MessageEvent<MixMessage>) => {
      const ceiling = event.data?.ceiling;
      if (typeof ceiling === 'number' && Number.isFinite(ceiling) && ceiling > 0) this.ceiling = ceiling;
    };
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    const output = outputs[0];
    if (output === undefined) return true;
    const vocal = inputs[0] ?? [];
    const backing = inputs[1] ?? [];
    const ceiling = this.ceiling;
    for (let channel = 0; channel < output.length; channel += 1) {
      const out = output[channel]!;
      const a = vocal[channel] ?? vocal[0];
      const b = backing[channel] ?? backing[0];
      for (let i = 0; i < out.length; i += 1) {
        const sum = (a === undefined ? 0 : a[i]!) + (b === undefined ? 0 : b[i]!);
        out[i] = sum > ceiling ? ceiling : sum < -ceiling ? -ceiling : sum;
      }
    }
    return true;
  }
}

registerProcessor('vocal-mix', VocalMixProcessor);
