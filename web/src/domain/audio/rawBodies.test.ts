import { describe, expect, it } from 'vitest';
import { base64Utf8, floatWav, floatWavFrame, floatWavFramePieces, requestFrame } from './rawBodies';

function header(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: text(0),
    chunkSize: view.getUint32(4, true),
    wave: text(8),
    fmt: text(12),
    fmtSize: view.getUint32(16, true),
    formatTag: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: text(36),
    dataSize: view.getUint32(40, true),
  };
}

function samples(bytes: Uint8Array): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: number[] = [];
  for (let at = 44; at < bytes.length; at += 4) out.push(view.getFloat32(at, true));
  return out;
}

describe('floatWav', () => {
  it('writes the 44-byte header of a mono file and its samples unclamped', () => {
    const wav = floatWav([[0.5, 1.5, -2, 0.1]], 44100);
    expect(wav.length).toBe(44 + 16);
    expect(header(wav)).toEqual({
      riff: 'RIFF', chunkSize: 36 + 16, wave: 'WAVE', fmt: 'fmt ', fmtSize: 16, formatTag: 3,
      channels: 1, rate: 44100, byteRate: 44100 * 4, blockAlign: 4, bits: 32, data: 'data',
      dataSize: 16,
    });
    expect(samples(wav)).toEqual([0.5, 1.5, -2, Math.fround(0.1)]);
  });

  it('interleaves stereo frame by frame, channel 0 first', () => {
    const wav = floatWav([new Float32Array([1, 2, 3]), new Float32Array([-1, -2, -3])], 48000);
    expect(header(wav)).toMatchObject({ channels: 2, byteRate: 48000 * 8, blockAlign: 8, dataSize: 24 });
    expect(samples(wav)).toEqual([1, -1, 2, -2, 3, -3]);
  });

  it('completes a short second channel with channel 0 and ignores extra samples and arrays', () => {
    const wav = floatWav([[1, 2, 3], [-1], [9, 9, 9]], 8000);
    expect(header(wav).channels).toBe(2);
    expect(samples(wav)).toEqual([1, -1, 2, 2, 3, 3]);
    expect(samples(floatWav([[1, 2], [5, 6, 7, 8]], 8000))).toEqual([1, 5, 2, 6]);
  });

  it('gives an empty one-channel file for no channels and for empty ones', () => {
    for (const input of [[], [[]], [[], []]]) {
      const wav = floatWav(input, 22050);
      expect(wav.length).toBe(44);
      expect(header(wav)).toMatchObject({ chunkSize: 36, dataSize: 0 });
    }
    expect(header(floatWav([], 22050)).channels).toBe(1);
    expect(header(floatWav([[], []], 22050)).channels).toBe(2);
  });
});

describe('requestFrame', () => {
  const readFrame = (frame: Uint8Array) => {
    const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
    const j = view.getUint32(0, true);
    const b = view.getUint32(4 + j, true);
    return {
      j,
      json: new TextDecoder().decode(frame.subarray(4, 4 + j)),
      b,
      body1: Array.from(frame.subarray(8 + j, 8 + j + b)),
      body2: Array.from(frame.subarray(8 + j + b)),
    };
  };

  it('counts the JSON in UTF-8 bytes and ends exactly after body 1 without a body 2', () => {
    const frame = requestFrame({ voiceKey: 'é' }, new Uint8Array([1, 2, 3]));
    const json = '{"voiceKey":"é"}';
    expect(readFrame(frame)).toEqual({ j: json.length + 1, json, b: 3, body1: [1, 2, 3], body2: [] });
    expect(frame.length).toBe(8 + json.length + 1 + 3);
  });

  it('has B = 0 for an empty body 1 and runs body 2 to the end', () => {
    expect(requestFrame({}, new Uint8Array()).length).toBe(8 + 2);
    const frame = requestFrame({ a: 1 }, new Uint8Array([7]), new Uint8Array([8, 9]));
    expect(readFrame(frame)).toMatchObject({ b: 1, body1: [7], body2: [8, 9] });
  });
});

describe('floatWavFrame', () => {
  const parts = (frame: Uint8Array) => {
    const view = new DataView(frame.buffer, frame.byteOffset, frame.byteLength);
    const j = view.getUint32(0, true);
    const b = view.getUint32(4 + j, true);
    return { j, json: new TextDecoder().decode(frame.subarray(4, 4 + j)), audio: frame.slice(8 + j, 8 + j + b), key: frame.slice(8 + j + b) };
  };
  const stereo = [Float32Array.from([0.5, -1.25, 3e-8]), Float32Array.from([0.1, 0.2])];
  const mono = [Float64Array.from([0.3, -0.7, 1 / 3])];

  // Records whose JSON ends on each byte of a word, so the samples land on every alignment.
  it.each([{ n: 'a' }, { n: 'ab' }, { n: 'abc' }, { n: 'abcd' }, { n: 'é' }])('frames %j with the WAVs floatWav makes, the JSON padded to whole words', (record) => {
    const frame = floatWavFrame(record, { channels: stereo, sampleRate: 44_100 }, { channels: mono, sampleRate: 44_100 });
    const { j, json, audio, key } = parts(frame);
    expect(j % 4).toBe(0);
    expect(json.trimEnd()).toBe(JSON.stringify(record));
    expect(json.slice(JSON.stringify(record).length).trim()).toBe('');
    expect(audio).toEqual(floatWav(stereo, 44_100));
    expect(key).toEqual(floatWav(mono, 44_100));
  });

  it('ends after the audio without a key', () => {
    const frame = floatWavFrame({ n: 'ab' }, { channels: mono, sampleRate: 8000 });
    expect(parts(frame).key.length).toBe(0);
    expect(parts(frame).audio).toEqual(floatWav(mono, 8000));
  });
});

describe('floatWavFramePieces', () => {
  // A key shorter than the audio, and a second channel shorter than the first, so each piece
  // boundary meets every kind of stretch: the JSON, a header, half a frame, a completed channel.
  const audio = { channels: [Float32Array.from({ length: 37 }, (_, i) => i / 7 - 2), Float32Array.from({ length: 30 }, (_, i) => -i / 3)], sampleRate: 48_000 };
  const key = { channels: [Float64Array.from({ length: 23 }, (_, i) => Math.sin(i))], sampleRate: 48_000 };

  it.each([4, 8, 12, 44, 52, 1 << 20])('hands over the frame floatWavFrame writes in pieces of at most %i bytes', (pieceBytes) => {
    for (const [record, sidechain] of [[{ n: 'abc' }, key], [{ n: 'é' }, undefined]] as const) {
      const pieces: Uint8Array[] = [];
      let buffer: ArrayBufferLike | null = null;
      floatWavFramePieces(record, audio, sidechain, pieceBytes, (piece) => {
        // Every piece is written into the same buffer, so what it holds is read before the next.
        buffer ??= piece.buffer;
        expect(piece.buffer).toBe(buffer);
        expect(piece.length).toBeLessThanOrEqual(pieceBytes);
        pieces.push(piece.slice());
      });
      const joined = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
      pieces.reduce((at, piece) => (joined.set(piece, at), at + piece.length), 0);
      expect(joined).toEqual(floatWavFrame(record, audio, sidechain));
    }
  });
});

describe('base64Utf8', () => {
  it.each([
    ['', ''],
    ['/tmp/a.wav', 'L3RtcC9hLndhdg=='],
    // UTF-8 of the ë, never Latin-1 ("L2hvbWUvem/rL01peC5tcDM=").
    ['/home/zoë/Mix.mp3', 'L2hvbWUvem/Dqy9NaXgubXAz'],
  ])('encodes %j as the Base64 of its UTF-8 bytes', (text, expected) => {
    expect(base64Utf8(text)).toBe(expected);
  });
});
