// The chords worker's request for the instrumental as it plays under the vocal, and the shift
// that takes the reply back to the instrumental's own timeline, where chords are kept.
import type { MusicalKey } from '../audio';
import { mixToMono } from './channels';
import type { ChordGrid, ChordsRequest } from './chords';

interface PlacedChordsRequest {
  request: ChordsRequest;
  /** Seconds added to the reply's times to put them on the instrumental's own timeline. */
  toBacking: number;
}

/**
 * Only the part of the instrumental that plays within the vocal's `length` seconds, when it starts
 * `offset` seconds after the vocal, is sent. The silence the offset would put before or after it
 * is left out: the analysis windows of a beat in that silence hear the instrumental's first or
 * last chord and would stretch it by a beat, so the same instrumental would get other chords at
 * another offset. `grid` is on the vocal's timeline.
 */
export function chordsRequest(
  channels: readonly Float32Array[], sampleRate: number, length: number, offset: number, grid: ChordGrid, key: MusicalKey | null,
): PlacedChordsRequest {
  // Frame for frame where the playback places it.
  const shift = Math.round(offset * sampleRate);
  const frames = Math.max(0, Math.ceil(length * sampleRate));
  const input = channels.reduce((longest, channel) => Math.max(longest, channel.length), 0);
  const from = Math.max(0, shift);
  const to = Math.max(from, Math.min(frames, shift + input));
  const start = from / sampleRate;
  return {
    request: {
      samples: mixToMono(channels.map((channel) => channel.subarray(from - shift, to - shift))),
      sampleRate,
      grid: { ...grid, firstBeat: grid.firstBeat - start, firstDownbeat: grid.firstDownbeat - start },
      key,
    },
    toBacking: (from - shift) / sampleRate,
  };
}
