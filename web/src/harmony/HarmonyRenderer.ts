// The studio's harmony renderer: turns the session's harmony tracks into playable voices, asking
// the back end for one voice at a time and handing out the previous voice while one updates.
import { useEffect, useMemo, useRef, useState } from 'react';
import { DesktopService } from '../shell';
import { decodeChannels, streamBuffer } from '../song/decodeAudio';
import { createConversionQueue } from './conversionQueue';
import {
  createHarmonyVoices,
  type HarmonyRendererInputs,
  type HarmonyServices,
  type HarmonyVoice,
  type HarmonyVoices,
} from './harmonyVoices';

/** Decodes at the given rate so every voice lines up sample for sample with the lead. */
function decodeAt(bytes: Uint8Array, sampleRate: number): Promise<Float32Array[]> {
  return decodeChannels(bytes, sampleRate);
}

function makeBuffer(samples: Float32Array, sampleRate: number): AudioBuffer | null {
  if (typeof AudioBuffer === 'undefined') return null;
  // An audio buffer cannot be empty; a silent sample stands in for a voice without samples.
  const buffer = new AudioBuffer({ length: Math.max(1, samples.length), numberOfChannels: 1, sampleRate });
  if (samples.length > 0) buffer.getChannelData(0).set(samples);
  return buffer;
}

const PAGE_HARMONY_SERVICES: HarmonyServices = {
  renderHarmony: (request, onStats) => DesktopService.renderHarmony(request, onStats),
  harmonyFileAudio: (fileId) => DesktopService.harmonyFileAudio(fileId),
  alignImportedHarmony: (request, samples, sampleRate) =>
    DesktopService.alignImportedHarmony(request, samples, sampleRate),
  renderHarmonyBuffer: async (request, onStats, sampleRate, wanted) => {
    const stream = await DesktopService.renderHarmonyStream(request, onStats);
    // An offline context at the voice's rate reads it at that rate.
    return (await streamBuffer(new OfflineAudioContext(1, 1, sampleRate), stream, { wanted })).buffer;
  },
  decode: decodeAt,
  makeBuffer,
};

/** The page's services with the voice-conversion queue: converted voices are asked one at a time. */
function pageHarmonyServices(changed: () => void): HarmonyServices {
  const conversions = createConversionQueue(
    { rvcHarmony: (...request) => DesktopService.rvcHarmony(...request), decode: decodeAt },
    changed,
  );
  return { ...PAGE_HARMONY_SERVICES, conversions };
}

/**
 * `hold`: ask the back end for nothing new meanwhile (a request already sent still finishes). The
 * studio holds the voices while the singers' audio loads: play waits for the singers and not for
 * the voices, and each arriving voice would take the page's thread and its connections from them.
 */
export function useHarmonyRenderer(
  inputs: HarmonyRendererInputs,
  makeServices: (changed: () => void) => HarmonyServices = pageHarmonyServices,
  hold = false,
): HarmonyVoice[] {
  const [version, setVersion] = useState(0);
  const create = () => {
    const changed = () => setVersion((value) => value + 1);
    return createHarmonyVoices(makeServices(changed), changed);
  };
  const held = useRef<HarmonyVoices | null>(null);
  held.current ??= create();
  const voices = held.current;
  // A disposed renderer stays disposed, so an effect run again on the same mount (React's strict
  // mode does this in development builds) starts a new one instead of scheduling on the old.
  useEffect(() => {
    if (held.current === null) {
      held.current = create();
      setVersion((value) => value + 1);
    }
    const own = held.current;
    return () => {
      own.dispose();
      held.current = null;
    };
    // Made once per mount; the services are fixed for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const { input, tracks, markers, lead, model, leadNotes } = inputs;
  // Before the schedule below, so that a hold given with new inputs applies to them.
  useEffect(() => voices.hold(hold), [voices, hold]);
  useEffect(
    () => voices.schedule({ input, tracks, markers, lead, model, leadNotes }),
    [voices, input, tracks, markers, lead, model, leadNotes],
  );
  return useMemo(
    () => voices.voices({ input, tracks, markers, lead, model, leadNotes }),
    // The version moves whenever a result arrives, a request starts or a conversion reports.
    [voices, version, input, tracks, markers, lead, model, leadNotes],
  );
}
