// The mixing processor "vocal-mix" on the audio rendering thread: the page's live mix and the
// export's offline mix. All of its logic lives in VocalMix so that Node drives the same code.
import { VocalMix } from './VocalMix';

declare function registerProcessor(name: string, processor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: unknown);
}
declare const sampleRate: number;
declare const currentTime: number;

interface MixOptions {
  /** An offline render's: its effects are in place before its first block. */
  processorOptions?: { inactiveSpaceExport?: unknown; effects?: unknown };
}

class VocalMixProcessor extends AudioWorkletProcessor {
  private readonly mix: VocalMix;

  constructor(options?: MixOptions) {
    super(options);
    this.mix = new VocalMix(this.port, sampleRate, options?.processorOptions?.inactiveSpaceExport === true);
    // A message would arrive whenever the render loop next lets the thread read it: in an
    // offline render, any block or none.
    if (options?.processorOptions?.effects !== undefined) this.mix.handle(options.processorOptions.effects);
    this.port.onmessage = (event: MessageEvent) => this.mix.handle(event.data);
  }

  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    return this.mix.process(inputs, outputs[0] ?? [], currentTime);
  }
}

registerProcessor('vocal-mix', VocalMixProcessor);
