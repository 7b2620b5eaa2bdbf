// The note preview made once for the page: it reads the lead and the enable flag from the store
// at each step and reports its status there, and a move of the lead's scope ends a preview.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PitchAnalysis } from '../domain/audio';
import { initialStudioState, studioReducer } from '../domain/studio';
import { DesktopService } from '../shell';
import { selectLead } from '../store';
import { createStore } from '../store/store';
import { sungNote } from '../testing/records';
import { until } from '../testing/until';
import { createNoteAudition } from './noteAudition';

afterEach(() => {
  vi.restoreAllMocks();
});

const CAPABLE = { import: true, analysis: true, tuning: true, playback: true, export: true };
const AUDIO = { assetId: 'asset-1', fileName: 'take.wav', format: 'wav' as const, durationSeconds: 4, sampleRateHz: 44100, channels: 1, bitDepth: 16 };
const ANALYSIS: PitchAnalysis = {
  analysisId: 'an-1', assetId: 'asset-1', frames: [], notes: [sungNote('n1', 0, 1), sungNote('n2', 1, 2)], keyCandidates: [], warnings: [],
};

/** A song second (1.5) and then a WAV header's worth of bytes, `length` in all. */
function reply(seconds = 1.5, length = 8 + 44): Uint8Array {
  const bytes = new Uint8Array(length);
  new DataView(bytes.buffer).setFloat64(0, seconds, true);
  return bytes;
}

function analysedStore() {
  const store = createStore(studioReducer, initialStudioState);
  store.dispatch({ type: 'lead', action: { type: 'capabilities', implemented: CAPABLE } });
  store.dispatch({ type: 'lead', action: { type: 'import/succeeded', audio: AUDIO } });
  store.dispatch({ type: 'lead', action: { type: 'analyse/succeeded', analysis: ANALYSIS } });
  return store;
}

function engine() {
  return {
    beginNotePreview: () => () => true,
    auditionNote: vi.fn(async () => true),
    stopNotePreview: vi.fn(),
  };
}

describe('the note preview service', () => {
  it('reports preparing, then ready once the engine played the reply', async () => {
    const store = analysedStore();
    const played = engine();
    vi.spyOn(DesktopService, 'previewNote').mockResolvedValue(reply());
    const audition = createNoteAudition(store, played);
    const stop = audition.follow();
    const settings = selectLead(store.getState()).settings;
    audition.request(['n1', 'n1', 'n2'], settings);
    expect(store.getState().live.audition).toBe('preparing');
    await until(() => expect(store.getState().live.audition).toBe('ready'));
    expect(DesktopService.previewNote).toHaveBeenCalledWith({ analysisId: 'an-1', noteIds: ['n1', 'n2'], settings });
    expect(played.auditionNote).toHaveBeenCalledWith(expect.any(Uint8Array), 1.5, expect.any(Function));
    stop();
  });

  // [name, what the back end answers, what the engine's decoding throws, the message said]
  const failures: [string, () => Promise<Uint8Array>, Error | null, string][] = [
    ['a back-end rejection', () => Promise.reject({ code: 'internal', operation: 'preview_note', message: 'The notes could not be rendered.' }), null,
      'The notes could not be rendered.'],
    ['a rejection that is no error of the back end', () => Promise.reject('closed'), null, 'The desktop service could not be reached.'],
    ['a short reply', async () => reply(1.5, 8 + 43), null, 'The note preview was incomplete.'],
    ['a bad timing float', async () => reply(Number.NaN), null, 'The preview timing was invalid.'],
    ['a negative start', async () => reply(-0.5), null, 'The preview timing was invalid.'],
    ['an undecodable WAV', async () => reply(), new DOMException('Unable to decode audio data', 'EncodingError'), 'Unable to decode audio data'],
  ];
  it.each(failures)('says what failed for %s, and clears it with the next request', async (_name, answer, decoding, message) => {
    const store = analysedStore();
    vi.spyOn(DesktopService, 'previewNote').mockImplementationOnce(answer).mockReturnValueOnce(new Promise(() => {}));
    const played = engine();
    if (decoding !== null) played.auditionNote.mockRejectedValueOnce(decoding);
    const audition = createNoteAudition(store, played);
    const settings = selectLead(store.getState()).settings;
    audition.request('n1', settings);
    await until(() => expect(store.getState().live).toMatchObject({ audition: 'error', auditionError: message }));
    audition.request('n1', settings);
    expect(store.getState().live).toMatchObject({ audition: 'preparing', auditionError: null });
  });

  it('asks nothing while previews are disabled', () => {
    const store = createStore(studioReducer, initialStudioState);
    const ask = vi.spyOn(DesktopService, 'previewNote');
    createNoteAudition(store, engine()).request('n1', selectLead(store.getState()).settings);
    expect(ask).not.toHaveBeenCalled();
    expect(store.getState().live.audition).toBe('idle');
  });

  it('ends a preview when the lead’s settings move on, and its late reply is never played', async () => {
    const store = analysedStore();
    let answer!: (bytes: Uint8Array) => void;
    vi.spyOn(DesktopService, 'previewNote').mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const played = engine();
    const audition = createNoteAudition(store, played);
    const stop = audition.follow();
    const settings = selectLead(store.getState()).settings;
    audition.request('n1', settings);
    // A change that moves neither the flag nor the scope leaves it alone.
    store.dispatch({ type: 'view/changed', view: { aboutOpen: true } });
    expect(store.getState().live.audition).toBe('preparing');
    store.dispatch({ type: 'lead', action: { type: 'edit', settings: { ...settings, correctionAmount: 0.4 }, group: null } });
    expect(store.getState().live.audition).toBe('idle');
    expect(played.stopNotePreview).toHaveBeenCalledTimes(1);
    answer(reply());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(played.auditionNote).not.toHaveBeenCalled();
    expect(store.getState().live.audition).toBe('idle');
    stop();
  });
});
