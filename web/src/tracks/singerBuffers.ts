// The singers' audio on the song timeline: each recording (or its latest render while the
// corrected source is chosen) decoded once at the lead's rate, then shifted by its offset. A
// singer whose audio, offset and the song's length are unchanged keeps its buffer and peaks;
// moving an offset re-aligns only that singer. A singer that starts with the song and fills it
// plays its decoded buffer itself, so its audio is held once. A newer set of singers supersedes a
// running rebuild, whose result is dropped.
import { useEffect, useRef, useState } from 'react';
import { retainedAudio, retainedRender } from '../domain/session';
import { DesktopService, normaliseError } from '../shell';
import { streamBuffer } from '../song/decodeAudio';
import { placeOnTimeline } from '../song/timeline';
import type { VocalTrack } from './vocalTracks';
import { bufferPeak, mixedPeaks, type PeakColumn } from './waveform';

export interface SingerBuffer {
  id: string;
  buffer: AudioBuffer;
  peaks: PeakColumn[];
  peak: number;
  /** The recording or render as decoded, before it was placed: its id, its samples and their peak. */
  decoded: { audioId: string; buffer: AudioBuffer; peak: number };
}

export interface SingerBuffersState {
  buffers: SingerBuffer[];
  loading: boolean;
  error: string | null;
}

interface Described {
  id: string;
  assetId: string | null;
  renderId: string | null;
  offset: number;
}

const EMPTY: SingerBuffersState = Object.freeze({ buffers: [], loading: false, error: null }) as SingerBuffersState;

export function describeSingers(tracks: readonly VocalTrack[], source: 'original' | 'corrected'): Described[] {
  return tracks.map((track) => ({
    id: track.id,
    assetId: retainedAudio(track.session)?.assetId ?? null,
    renderId: source === 'corrected' ? (retainedRender(track.session)?.render.renderId ?? null) : null,
    offset: track.offsetSeconds,
  }));
}

interface Decoded {
  buffer: AudioBuffer;
  peak: number;
}

/** A singer's recording or render read at the lead's rate as its bytes arrive. */
async function decodeAt(assetId: string, renderId: string | null, rate: number, wanted: () => boolean): Promise<Decoded> {
  const stream =
    renderId !== null ? await DesktopService.correctedAudioStream({ renderId }) : await DesktopService.originalAudioStream({ assetId });
  // An offline context at the lead's rate resamples every singer to it.
  return streamBuffer(new OfflineAudioContext(1, 1, rate), stream, { wanted });
}

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, index) => buffer.getChannelData(index));
}

/** The decoded audio placed at its offset on a timeline of `songSeconds`. */
function onTimeline(id: string, audioId: string, decoded: Decoded, rate: number, songSeconds: number, offset: number): SingerBuffer {
  const channels = channelsOf(decoded.buffer);
  const frames = Math.max(0, Math.ceil(songSeconds * rate));
  const source = { audioId, ...decoded };
  if (Math.round(offset * rate) === 0 && decoded.buffer.length === frames) {
    return { id, buffer: decoded.buffer, peaks: mixedPeaks(channels), peak: decoded.peak, decoded: source };
  }
  const aligned = placeOnTimeline(channels, rate, songSeconds, offset);
  const buffer = new AudioBuffer({ numberOfChannels: aligned.length, length: Math.max(1, aligned[0]?.length ?? 0), sampleRate: rate });
  aligned.forEach((channel, index) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, index));
  return { id, buffer, peaks: mixedPeaks(channels), peak: bufferPeak(aligned), decoded: source };
}

export function useSingerBuffers(
  tracks: readonly VocalTrack[],
  rate: number | null,
  songSeconds: number,
  source: 'original' | 'corrected',
): SingerBuffersState {
  const [state, setState] = useState<SingerBuffersState>(EMPTY);
  // Decoded audio by rate and source, and the placed buffers by audio, offset and song length.
  const cache = useRef(new Map<string, Decoded>());
  const placed = useRef(new Map<string, SingerBuffer>());
  const described = describeSingers(tracks, source);
  const key = JSON.stringify([described, rate, songSeconds]);

  useEffect(() => {
    const singers = JSON.parse(key)[0] as Described[];
    if (rate === null || singers.length === 0) {
      cache.current.clear();
      placed.current.clear();
      setState(EMPTY);
      return;
    }
    let current = true;
    setState((previous) => ({ ...previous, loading: true, error: null }));
    void (async () => {
      try {
        const used = new Set<string>();
        const kept = new Set<string>();
        const buffers: SingerBuffer[] = [];
        for (const singer of singers) {
          if (singer.assetId === null) continue;
          const cacheKey = `${rate}:${singer.renderId ?? singer.assetId}`;
          used.add(cacheKey);
          const placeKey = JSON.stringify([singer.id, cacheKey, singer.offset, songSeconds]);
          kept.add(placeKey);
          const ready = placed.current.get(placeKey);
          if (ready !== undefined) {
            buffers.push(ready);
            continue;
          }
          let decoded = cache.current.get(cacheKey);
          if (decoded === undefined) {
            decoded = await decodeAt(singer.assetId, singer.renderId, rate, () => current);
            if (!current) return;
            cache.current.set(cacheKey, decoded);
          }
          const made = onTimeline(singer.id, singer.renderId ?? singer.assetId, decoded, rate, songSeconds, singer.offset);
          placed.current.set(placeKey, made);
          buffers.push(made);
        }
        if (!current) return;
        for (const cached of [...cache.current.keys()]) if (!used.has(cached)) cache.current.delete(cached);
        for (const cached of [...placed.current.keys()]) if (!kept.has(cached)) placed.current.delete(cached);
        setState({ buffers, loading: false, error: null });
      } catch (failure) {
        if (current) setState({ buffers: [], loading: false, error: normaliseError(failure, 'vocal_audio').message });
      }
    })();
    return () => {
      current = false;
    };
  }, [key, rate, songSeconds]);

  return state;
}
