// What an export may take from the page instead of decoding a file again: the engine's lead and
// backing, and each singer's recording or render as the page decoded it.
import type { HeldAudio } from '../../correction/export';
import type { HeldLeadAudio } from '../../playback/engine/sources';
import type { SingerBuffer } from '../../tracks/singerBuffers';
import { channelsOf } from '../../song/decodeAudio';

/** The buffer's channels when it is at `rate`; a buffer at another rate stands for nothing. */
function channelsAt(buffer: AudioBuffer, rate: number): Float32Array[] | null {
  if (buffer.sampleRate !== rate) return null;
  return channelsOf(buffer);
}

export function heldAudio(engine: () => HeldLeadAudio, singers: readonly SingerBuffer[]): HeldAudio {
  return {
    lead: (kind, id, rate) => {
      const held = engine();
      const entry = kind === 'original' ? held.original : held.corrected;
      const heldId = kind === 'original' ? held.original?.assetId : held.corrected?.renderId;
      return entry === null || heldId !== id ? null : channelsAt(entry.buffer, rate);
    },
    singer: (trackId, audioId, rate) => {
      const decoded = singers.find((entry) => entry.id === trackId)?.decoded;
      if (decoded === undefined || decoded.audioId !== audioId) return null;
      const channels = channelsAt(decoded.buffer, rate);
      return channels === null ? null : { channels, peak: decoded.peak };
    },
    backing: (bytes, rate) => {
      const backing = engine().backing;
      return backing === null || backing.bytes !== bytes ? null : channelsAt(backing.buffer, rate);
    },
  };
}
