import { describe, expect, it } from 'vitest';
import { writeWav } from '../../workers/wavFile';
import { extensibleWav, PCM_GUID } from '../../testing/extensibleWav';
import { DAMAGED_WAVS } from '../../testing/damagedWav';
import { DAMAGED, decoderMisreads, readWavChannels, readWavHeader, wavLayout } from './wavSamples';

/** The back end's render audio: 24-bit PCM in the extensible form, a 68-byte header. */
const renderAudio = (channels: number, rate: number, values: readonly number[], guid = PCM_GUID) => extensibleWav(channels, rate, values, { guid });

/** A canonical file with an odd-sized chunk (and its pad byte) between "fmt " and "data". */
function withListChunk(file: Uint8Array): Uint8Array {
  const list = new Uint8Array([0x4c, 0x49, 0x53, 0x54, 3, 0, 0, 0, 1, 2, 3, 0]);
  const out = new Uint8Array(file.length + list.length);
  out.set(file.subarray(0, 36));
  out.set(list, 36);
  out.set(file.subarray(36), 36 + list.length);
  return out;
}

describe('reading WAV samples directly', () => {
  const stereo = [new Float32Array([0.5, -1, 0.25]), new Float32Array([-0.5, 0.75, 0])];
  const cases: [string, Uint8Array, { channels: number; rate: number; frames: number }, number[][]][] = [
    ['render audio, mono, full scale both ways', renderAudio(1, 48_000, [-8_388_608, 8_388_607, 4_194_304, -1]), { channels: 1, rate: 48_000, frames: 4 },
      [[-1, 8_388_607 / 8_388_608, 0.5, -1 / 8_388_608]]],
    ['render audio, stereo interleaved', renderAudio(2, 44_100, [1, -2, 3, -4]), { channels: 2, rate: 44_100, frames: 2 },
      [[1 / 8_388_608, 3 / 8_388_608], [-2 / 8_388_608, -4 / 8_388_608]]],
    ['16-bit PCM, each sign over its own full range', new Uint8Array(writeWav(stereo, 22_050, 16)), { channels: 2, rate: 22_050, frames: 3 },
      [[16_384 / 32_767, -32_767 / 32_768, 8_192 / 32_767], [-16_384 / 32_768, 24_575 / 32_767, 0]]],
    ['32-bit float as it is', new Uint8Array(writeWav(stereo, 96_000, 32)), { channels: 2, rate: 96_000, frames: 3 }, stereo.map((c) => [...c])],
    ['an odd chunk before the samples', withListChunk(new Uint8Array(writeWav([stereo[0]!], 8_000, 32))), { channels: 1, rate: 8_000, frames: 3 }, [[...stereo[0]!]]],
  ];
  it.each(cases)('%s', (_name, file, shape, expected) => {
    const layout = wavLayout(file);
    expect(layout).toMatchObject({ channels: shape.channels, sampleRate: shape.rate, frames: shape.frames });
    const channels = readWavChannels(file, layout!);
    expect(channels.map((channel) => [...channel])).toEqual(expected.map((channel) => [...new Float32Array(channel)]));
  });

  it('pads every channel to the frames asked for with silence', () => {
    const file = renderAudio(2, 48_000, [8, 16]);
    const channels = readWavChannels(file, wavLayout(file)!, 3);
    expect(channels.map((channel) => [...channel])).toEqual([[1 / 1_048_576, 0, 0], [2 / 1_048_576, 0, 0]]);
  });

  it('reads a file that is a view into a larger buffer', () => {
    const file = renderAudio(1, 48_000, [4_194_304]);
    const larger = new Uint8Array(file.length + 7);
    larger.set(file, 7);
    const view = larger.subarray(7);
    expect([...readWavChannels(view, wavLayout(view)!)[0]!]).toEqual([0.5]);
  });

  it('reads what is there when the data size runs past the end', () => {
    const file = renderAudio(1, 48_000, [1, 2, 3]);
    expect(wavLayout(file.subarray(0, file.length - 2))?.frames).toBe(2);
  });

  const refused: [string, Uint8Array][] = [
    ['not RIFF', new TextEncoder().encode('RIFX....WAVEfmt ')],
    ['an unknown sub-format', renderAudio(1, 48_000, [0], [0x02, ...PCM_GUID.slice(1)])],
    ['a GUID of another family', renderAudio(1, 48_000, [0], [...PCM_GUID.slice(0, 15), 0x72])],
    ['8-bit samples', (() => {
      const file = new Uint8Array(writeWav([new Float32Array(2)], 8_000, 16));
      new DataView(file.buffer).setUint16(34, 8, true);
      new DataView(file.buffer).setUint16(32, 1, true);
      return file;
    })()],
  ];
  it.each(refused)('leaves %s to the browser', (_name, file) => {
    expect(wavLayout(file)).toBeNull();
  });
});

describe('the valid bits of a WAV and whether the webview’s decoder misreads it', () => {
  const plain = (bits: 16 | 24 | 32) => new Uint8Array(writeWav([new Float32Array([-0.5, 0.5])], 48_000, bits));
  // Half of full scale, negative, as each valid width writes it in the high bits of its container.
  const half = (bits: number, valid: number) => [-(2 ** (valid - 2)) * 2 ** (bits - valid), 2 ** (valid - 2) * 2 ** (bits - valid)];
  const narrow = (bits: number, valid: number) => extensibleWav(1, 48_000, half(bits, valid), { bits, valid });
  const cases: [string, Uint8Array, { bits: number; validBits: number; float: boolean }, boolean][] = [
    ['plain 16-bit', plain(16), { bits: 16, validBits: 16, float: false }, false],
    ['plain 24-bit', plain(24), { bits: 24, validBits: 24, float: false }, false],
    ['plain 32-bit float', plain(32), { bits: 32, validBits: 32, float: true }, false],
    ['extensible 16 in 16', narrow(16, 16), { bits: 16, validBits: 16, float: false }, false],
    ['extensible 24 in 24', narrow(24, 24), { bits: 24, validBits: 24, float: false }, false],
    ['extensible 32 in 32', narrow(32, 32), { bits: 32, validBits: 32, float: false }, false],
    ['extensible, valid bits unset', extensibleWav(1, 48_000, half(24, 24), { bits: 24, valid: 0 }), { bits: 24, validBits: 24, float: false }, false],
    ['extensible 8 in 16', narrow(16, 8), { bits: 16, validBits: 8, float: false }, true],
    ['extensible 8 in 24', narrow(24, 8), { bits: 24, validBits: 8, float: false }, true],
    ['extensible 8 in 32', narrow(32, 8), { bits: 32, validBits: 8, float: false }, true],
    ['extensible 16 in 24', narrow(24, 16), { bits: 24, validBits: 16, float: false }, true],
    ['extensible 16 in 32', narrow(32, 16), { bits: 32, validBits: 16, float: false }, true],
    ['extensible 24 in 32', narrow(32, 24), { bits: 32, validBits: 24, float: false }, true],
  ];
  it.each(cases)('%s', (_name, file, shape, misread) => {
    const layout = wavLayout(file);
    expect(layout).toMatchObject(shape);
    expect(decoderMisreads(layout)).toBe(misread);
    // The page's reader reads the samples at the level they were written, whatever their width.
    if (!shape.float) expect([...readWavChannels(file, layout!)[0]!].map((v) => Math.round(v * 1000) / 1000)).toEqual([-0.5, 0.5]);
  });

});

describe('a WAV header the back end refuses as damaged', () => {
  it.each(DAMAGED_WAVS)('with %s is refused, not left to the browser', (_name, file) => {
    expect(readWavHeader(file)).toBe(DAMAGED);
    expect(wavLayout(file)).toBeNull();
  });

  /** `file` with the 16-bit value at `at` set to `value`. */
  const edited = (file: Uint8Array, at: number, value: number) => {
    const copy = file.slice();
    new DataView(copy.buffer).setUint16(at, value, true);
    return copy;
  };
  const stereo16 = () => new Uint8Array(writeWav([new Float32Array(4), new Float32Array(4)], 48_000, 16));
  // What the page read, or left to the browser's decoder, before stays so.
  const kept: [string, Uint8Array, 'read' | 'left'][] = [
    ['an extensible header whose extension size is unset, read by the page', edited(extensibleWav(1, 48_000, [1, 2], { bits: 16 }), 36, 0), 'read'],
    ['a data size of a partial frame, read by the page', (() => {
      const file = stereo16();
      new DataView(file.buffer).setUint32(40, 15, true);
      return file;
    })(), 'read'],
    ['A-law samples, another encoding', edited(edited(stereo16(), 20, 6), 34, 8), 'left'],
    ['an extensible header of another encoding', extensibleWav(1, 48_000, [0], { guid: [0x06, ...PCM_GUID.slice(1)] }), 'left'],
    ['a plain header with another block size', edited(stereo16(), 32, 6), 'left'],
  ];
  it.each(kept)('is not said of %s', (_name, file, kept) => {
    const header = readWavHeader(file);
    if (kept === 'read') expect(header).toMatchObject({ channels: expect.any(Number) });
    else expect(header).toBeNull();
  });
});
