// Plays the lead's original recording or its corrected render through the page's audio context.
// It fetches each recording's bytes once, decodes them, and keeps the position itself so that
// pausing, seeking and switching A/B continue from the same place.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { DesktopService, normaliseError } from '../shell';
import type { Speed } from '../domain/frame';
import { voicePeaks } from '../domain/harmony/voiceAudio';

export interface PlaybackEngine {
  ready: boolean;
  error: string | null;
  originalReady: boolean;
  playing: boolean;
  position: number;
  currentPosition: () => number;
  seek: (seconds: number) => void;
  pause: () => void;
  stop: () => void;
  playPause: () => void;
  speed: Speed;
  setSpeed: (speed: Speed) => void;
  loadedAssetId: string | null;
  /** The original recording's waveform: the lowest and highest sample of each of up to 1200 slices. */
  peaks: readonly { min: number; max: number }[];
}

/** A voice that plays beside the lead from the song's start: a harmony. */
export interface PlaybackVoice {
  id: string;
  buffer: AudioBuffer | null;
  /** Linear gain; 0 for a voice muted or left out by a solo. */
  gain: number;
  pan: number;
}

interface Inputs {
  assetId: string | null;
  renderId: string | null;
  source: 'original' | 'corrected';
  enabled: boolean;
  voices?: readonly PlaybackVoice[];
  /** 0 while the lead is left out by a solo elsewhere. */
  leadGain?: number;
}

interface VoiceNode {
  buffer: AudioBuffer;
  source: AudioBufferSourceNode;
  gain: GainNode;
  pan: StereoPannerNode;
}

const NO_VOICES: readonly PlaybackVoice[] = [];

type AudioContextType = typeof AudioContext;

function audioContextClass(): AudioContextType | undefined {
  return (globalThis as { AudioContext?: AudioContextType }).AudioContext;
}

async function decode(context: AudioContext, bytes: Uint8Array): Promise<AudioBuffer> {
  return context.decodeAudioData(bytes.slice().buffer);
}

export function usePlaybackEngine({
  assetId, renderId, source, enabled, voices = NO_VOICES, leadGain = 1,
}: Inputs): PlaybackEngine {
  const context = useRef<AudioContext | null>(null);
  const [original, setOriginal] = useState<{ id: string; buffer: AudioBuffer } | null>(null);
  const [corrected, setCorrected] = useState<{ id: string; buffer: AudioBuffer } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [speed, setSpeedState] = useState<Speed>(1);
  // While playing: the node, and the context time and song time at which it started.
  const node = useRef<{ source: AudioBufferSourceNode; startedAt: number; from: number } | null>(null);
  const speedRef = useRef<Speed>(1);
  const leadLevel = useRef<GainNode | null>(null);
  const voiceNodes = useRef(new Map<string, VoiceNode>());
  const voicesRef = useRef(voices);
  voicesRef.current = voices;
  const leadGainRef = useRef(leadGain);
  leadGainRef.current = leadGain;

  const ensureContext = useCallback((): AudioContext | null => {
    if (context.current !== null) return context.current;
    const Context = audioContextClass();
    if (Context === undefined) return null;
    context.current = new Context();
    return context.current;
  }, []);

  useEffect(() => () => void context.current?.close().catch(() => {}), []);

  useEffect(() => {
    if (assetId === null) return;
    let current = true;
    const audio = ensureContext();
    if (audio === null) {
      setError('This browser cannot play audio.');
      return;
    }
    DesktopService.originalAudio({ assetId })
      .then((bytes) => decode(audio, bytes))
      .then(
        (buffer) => current && setOriginal({ id: assetId, buffer }),
        (failure: unknown) => current && setError(normaliseError(failure, 'original_audio').message),
      );
    return () => {
      current = false;
    };
  }, [assetId, ensureContext]);

  useEffect(() => {
    if (renderId === null) return;
    let current = true;
    const audio = ensureContext();
    if (audio === null) return;
    DesktopService.correctedAudio({ renderId })
      .then((bytes) => decode(audio, bytes))
      .then(
        (buffer) => current && setCorrected({ id: renderId, buffer }),
        (failure: unknown) => current && setError(normaliseError(failure, 'corrected_audio').message),
      );
    return () => {
      current = false;
    };
  }, [renderId, ensureContext]);

  const currentPosition = useCallback((): number => {
    const playingNode = node.current;
    const audio = context.current;
    if (playingNode === null || audio === null) return position;
    return playingNode.from + (audio.currentTime - playingNode.startedAt) * speedRef.current;
  }, [position]);

  const stopVoice = (id: string) => {
    const voice = voiceNodes.current.get(id);
    if (voice === undefined) return;
    voiceNodes.current.delete(id);
    voice.source.stop();
    voice.source.disconnect();
    voice.pan.disconnect();
  };

  /** Starts a voice at a song time, in step with the lead already playing. */
  const startVoice = (audio: AudioContext, voice: PlaybackVoice, at: number) => {
    if (voice.buffer === null || at >= voice.buffer.duration) return;
    const player = audio.createBufferSource();
    player.buffer = voice.buffer;
    player.playbackRate.value = speedRef.current;
    const gain = audio.createGain();
    gain.gain.value = voice.gain;
    const pan = audio.createStereoPanner();
    pan.pan.value = Math.min(1, Math.max(-1, voice.pan));
    player.connect(gain).connect(pan).connect(audio.destination);
    player.start(0, Math.max(0, at));
    voiceNodes.current.set(voice.id, { buffer: voice.buffer, source: player, gain, pan });
  };

  const halt = useCallback((): number => {
    const at = currentPosition();
    const playingNode = node.current;
    node.current = null;
    if (playingNode !== null) {
      playingNode.source.onended = null;
      playingNode.source.stop();
    }
    for (const id of [...voiceNodes.current.keys()]) stopVoice(id);
    return at;
  }, [currentPosition]);

  const buffer =
    source === 'corrected' && corrected !== null && corrected.id === renderId
      ? corrected.buffer
      : original !== null && original.id === assetId
        ? original.buffer
        : null;

  const start = useCallback(
    (from: number) => {
      const audio = context.current;
      if (audio === null || buffer === null) return;
      void audio.resume();
      const player = audio.createBufferSource();
      player.buffer = buffer;
      player.playbackRate.value = speedRef.current;
      if (leadLevel.current === null || leadLevel.current.context !== audio) {
        leadLevel.current = audio.createGain();
        leadLevel.current.connect(audio.destination);
      }
      leadLevel.current.gain.value = leadGainRef.current;
      player.connect(leadLevel.current);
      const offset = Math.min(Math.max(0, from), buffer.duration);
      player.start(0, offset);
      for (const voice of voicesRef.current) startVoice(audio, voice, offset);
      player.onended = () => {
        if (node.current?.source !== player) return;
        node.current = null;
        for (const id of [...voiceNodes.current.keys()]) stopVoice(id);
        setPlaying(false);
        setPosition(0);
      };
      node.current = { source: player, startedAt: audio.currentTime, from: offset };
      setPlaying(true);
    },
    [buffer],
  );

  // A/B and a new render continue from where playback is.
  useEffect(() => {
    if (node.current === null) return;
    const at = halt();
    start(at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [buffer]);

  // Level, pan, mute and solo change the running voices; a new or changed voice joins at the
  // current position, so the others play on without a gap.
  useEffect(() => {
    if (leadLevel.current !== null) leadLevel.current.gain.value = leadGain;
    const audio = context.current;
    if (node.current === null || audio === null) return;
    const at = currentPosition();
    const wanted = new Set(voices.map((voice) => voice.id));
    for (const id of [...voiceNodes.current.keys()]) if (!wanted.has(id)) stopVoice(id);
    for (const voice of voices) {
      const running = voiceNodes.current.get(voice.id);
      if (running !== undefined && running.buffer === voice.buffer) {
        running.gain.gain.value = voice.gain;
        running.pan.pan.value = Math.min(1, Math.max(-1, voice.pan));
        continue;
      }
      stopVoice(voice.id);
      startVoice(audio, voice, at);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [voices, leadGain]);

  useEffect(() => {
    if (!enabled && node.current !== null) {
      setPosition(halt());
      setPlaying(false);
    }
  }, [enabled, halt]);

  const pause = useCallback(() => {
    if (node.current === null) return;
    setPosition(halt());
    setPlaying(false);
  }, [halt]);

  const stop = useCallback(() => {
    halt();
    setPlaying(false);
    setPosition(0);
  }, [halt]);

  const playPause = useCallback(() => {
    if (node.current !== null) pause();
    else start(position);
  }, [pause, start, position]);

  const seek = useCallback(
    (seconds: number) => {
      const wasPlaying = node.current !== null;
      halt();
      setPosition(seconds);
      if (wasPlaying) start(seconds);
    },
    [halt, start],
  );

  const setSpeed = useCallback(
    (next: Speed) => {
      const at = node.current === null ? null : halt();
      speedRef.current = next;
      setSpeedState(next);
      if (at !== null) start(at);
    },
    [halt, start],
  );

  const originalReady = original !== null && original.id === assetId;
  const originalBuffer = originalReady ? original.buffer : null;
  const peaks = useMemo(() => (originalBuffer === null ? [] : voicePeaks(originalBuffer.getChannelData(0))), [originalBuffer]);
  return {
    ready: originalReady,
    error,
    originalReady,
    playing,
    position,
    currentPosition,
    seek,
    pause,
    stop,
    playPause,
    speed,
    setSpeed,
    loadedAssetId: original?.id ?? null,
    peaks,
  };
}
