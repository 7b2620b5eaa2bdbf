// The studio's harmony renderer: turns the session's harmony tracks into playable voices, asking
// the back end for one voice at a time and handing out the previous voice while one updates. It
// follows the song in the store and reports the voices there.
import { memoOn } from '../domain/memo';
import { effectiveAnalysis, retainedAudio, shownAnalysis } from '../domain/session';
import type { StudioState } from '../domain/studio';
import { DesktopService } from '../shell';
import { harmonyLead, harmonySource, selectHarmonyTracks, selectLead, selectMarkers, type StudioStore } from '../store';
import { decodeChannels, streamBuffer } from '../song/decodeAudio';
import { createConversionQueue } from './conversionQueue';
import {
  createHarmonyVoices,
  type HarmonyRendererInputs,
  type HarmonyServices,
} from './harmonyVoices';

function blankBuffer(length: number, sampleRate: number): AudioBuffer | null {
  if (typeof AudioBuffer === 'undefined') return null;
  // An audio buffer cannot be empty; a silent sample stands in for a voice without samples.
  return new AudioBuffer({ length: Math.max(1, length), numberOfChannels: 1, sampleRate });
}

function makeBuffer(samples: Float32Array, sampleRate: number): AudioBuffer | null {
  const buffer = blankBuffer(samples.length, sampleRate);
  if (buffer !== null && samples.length > 0) buffer.getChannelData(0).set(samples);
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
  // Decoded at the lead's rate, so every voice lines up sample for sample with it.
  decode: decodeChannels,
  makeBuffer,
  blankBuffer,
};

/** The page's services with the voice-conversion queue: converted voices are asked one at a time. */
function pageHarmonyServices(changed: () => void): HarmonyServices {
  const conversions = createConversionQueue(
    { rvcHarmony: (...request) => DesktopService.rvcHarmony(...request), decode: decodeChannels },
    changed,
  );
  return { ...PAGE_HARMONY_SERVICES, conversions };
}

/** The voices' inputs as the store holds them; each part the same object while what it is made from is unchanged. */
function inputsReader() {
  const sourceOf = memoOn<HarmonyRendererInputs['input']>();
  const leadOf = memoOn<HarmonyRendererInputs['lead']>();
  const notesOf = memoOn<HarmonyRendererInputs['leadNotes']>();
  return (state: StudioState): HarmonyRendererInputs => {
    const lead = selectLead(state);
    const { inShell } = state.live;
    const { mix, vocals } = state.song;
    const { settings } = lead;
    const analysis = shownAnalysis(lead);
    return {
      // The source reads only these parts of the lead and the mix.
      input: sourceOf(
        [inShell, lead.analysis, lead.render, lead.source, settings.chords, settings.harmonyChordNotes, settings.harmonyHoldNotes, mix.offset],
        () => harmonySource({ inShell, vocals, mix }),
      ),
      tracks: selectHarmonyTracks(state),
      markers: selectMarkers(state),
      lead: leadOf([inShell, retainedAudio(lead)], () => harmonyLead({ inShell, vocals })),
      model: state.live.rvc?.model ?? null,
      // Where the lead's notes sit once edited: the converter may cut a voice between them.
      leadNotes: notesOf([analysis, settings], () => (analysis === null ? undefined : effectiveAnalysis(analysis, settings).notes)),
    };
  };
}

/** The harmony voices, made once for the page; each `follow` renders them for the song in a store. */
export interface HarmonyRenderer {
  /** Renders the voices the store's song asks for and reports them there, until the returned function is called. */
  follow(store: StudioStore): () => void;
}

/**
 * The studio holds the voices while the singers' audio loads: nothing new is asked of the back end
 * meanwhile (a request already sent still finishes). Play waits for the singers and not for the
 * voices, and each arriving voice would take the page's thread and its connections from them.
 */
export function createHarmonyRenderer(makeServices: (changed: () => void) => HarmonyServices = pageHarmonyServices): HarmonyRenderer {
  return {
    follow(store) {
      // A stopped renderer stays disposed, so following again (React's strict mode starts the
      // page's effects twice in development builds) starts a new one instead of scheduling on the old.
      let stopped = false;
      let updating = false;
      let pending = false;
      const read = inputsReader();
      let inputs: HarmonyRendererInputs | null = null;
      let held: boolean | null = null;
      const publish = () => {
        pending = false;
        if (!stopped && inputs !== null) store.dispatch({ type: 'live/reported', live: { harmonies: voices.voices(inputs) } });
      };
      // A result arriving, a request starting or a conversion reporting: the voices are handed out
      // again once, after the step that changed them.
      const changed = () => {
        if (updating || pending) return;
        pending = true;
        queueMicrotask(publish);
      };
      const voices = createHarmonyVoices(makeServices(changed), changed);
      const follow = () => {
        const state = store.getState();
        const next = read(state);
        const hold = state.live.singerAudioLoading;
        if (inputs !== null && hold === held && (Object.keys(next) as (keyof HarmonyRendererInputs)[]).every((key) => next[key] === inputs![key])) return;
        inputs = next;
        updating = true;
        try {
          // Before the schedule, so that a hold given with new inputs applies to them.
          if (hold !== held) voices.hold(hold);
          held = hold;
          voices.schedule(next);
        } finally {
          updating = false;
        }
        publish();
      };
      const stop = store.subscribe(follow);
      follow();
      return () => {
        stop();
        stopped = true;
        voices.dispose();
      };
    },
  };
}
