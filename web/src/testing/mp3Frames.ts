// Reads an MP3 byte stream frame by frame, for tests that check what the encoder wrote.

export interface Mp3Frame {
  offset: number;
  version: 'MPEG-1' | 'MPEG-2' | 'MPEG-2.5';
  layer: number;
  kbps: number;
  sampleRate: number;
  /** 'stereo', 'joint', 'dual' or 'mono'. */
  mode: string;
  length: number;
  /** "Xing" or "Info" when the frame carries a VBR/info tag. */
  tag: string | null;
}

export interface Mp3Scan {
  id3: boolean;
  frames: Mp3Frame[];
  /** Bytes left over that are not a whole frame. */
  trailing: number;
}

const KBPS_V1_L3 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const KBPS_V2_L3 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const RATES = { 'MPEG-1': [44100, 48000, 32000], 'MPEG-2': [22050, 24000, 16000], 'MPEG-2.5': [11025, 12000, 8000] };
const MODES = ['stereo', 'joint', 'dual', 'mono'];

function ascii(bytes: Uint8Array, from: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(from, from + length));
}

export function scanMp3(bytes: Uint8Array): Mp3Scan {
  const id3 = ascii(bytes, 0, 3) === 'ID3' || (bytes.length >= 128 && ascii(bytes, bytes.length - 128, 3) === 'TAG');
  const frames: Mp3Frame[] = [];
  let at = 0;
  while (at + 4 <= bytes.length) {
    const b1 = bytes[at + 1]!;
    const b2 = bytes[at + 2]!;
    const b3 = bytes[at + 3]!;
    if (bytes[at] !== 0xff || (b1 & 0xe0) !== 0xe0) break;
    const versionBits = (b1 >> 3) & 3;
    if (versionBits === 1) break;
    const version = versionBits === 3 ? 'MPEG-1' : versionBits === 2 ? 'MPEG-2' : 'MPEG-2.5';
    const layer = 4 - ((b1 >> 1) & 3);
    const kbps = (version === 'MPEG-1' ? KBPS_V1_L3 : KBPS_V2_L3)[(b2 >> 4) & 15] ?? 0;
    const sampleRate = RATES[version][(b2 >> 2) & 3] ?? 0;
    if (layer !== 3 || kbps === 0 || sampleRate === 0) break;
    const padding = (b2 >> 1) & 1;
    const mode = MODES[(b3 >> 6) & 3]!;
    const length = Math.floor(((version === 'MPEG-1' ? 144 : 72) * kbps * 1000) / sampleRate) + padding;
    const body = ascii(bytes, at + 4, Math.min(40, length - 4));
    const tag = body.includes('Xing') ? 'Xing' : body.includes('Info') ? 'Info' : null;
    frames.push({ offset: at, version, layer, kbps, sampleRate, mode, length, tag });
    at += length;
  }
  return { id3, frames, trailing: bytes.length - at };
}
