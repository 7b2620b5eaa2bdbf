/** Just the part of an audio buffer that the page's readers use, for tests without Web Audio. */
export class PlainBuffer {
  readonly numberOfChannels: number;
  readonly length: number;
  readonly sampleRate: number;
  private readonly data: Float32Array[];
  constructor(options: { numberOfChannels: number; length: number; sampleRate: number }) {
    this.numberOfChannels = options.numberOfChannels;
    this.length = options.length;
    this.sampleRate = options.sampleRate;
    this.data = Array.from({ length: options.numberOfChannels }, () => new Float32Array(options.length));
  }
  getChannelData(channel: number) {
    return this.data[channel]!;
  }
  copyToChannel(source: Float32Array, channel: number, startInChannel = 0) {
    this.data[channel]!.set(source, startInChannel);
  }
}
