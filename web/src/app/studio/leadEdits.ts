// The lead's edits as the page ties them: the edit workflows' frame, the apply, the loop.
import { autoApplyKey } from '../../correction/AutoApplyScheduler';
import { applyCorrection, type EditFrame } from '../../correction/workflows';
import type { TuningSettings } from '../../domain/audio';
import { retainedAudio } from '../../domain/session';
import { leadVocal } from '../../domain/song/state';
import { DesktopService } from '../../shell';
import { pianoSetter, selectSongSeconds } from '../../store';
import type { StudioServices } from './services';
import { studioSetters } from './studioSetters';

export function createLeadEdits(services: StudioServices) {
  const { store, guard, editGeneration } = services;
  const dispatch = services.lead.dispatch;
  const { setView, setSessionError, setStatusText, setVolumePreview } = studioSetters(store);
  const setPianoView = pianoSetter(store);
  const song = () => store.getState().song;

  // Ties the lead's edit workflows to the page; the auto-apply scheduler is told of each attempt.
  const scheduler = { current: { attemptedKey: (_key: string) => {} } };
  const frame: EditFrame = {
    service: DesktopService,
    guard,
    generation: editGeneration,
    getState: services.lead.getState,
    dispatch,
    setNotice: setSessionError,
    setStatus: setStatusText,
    setInert: (inert) => setView({ inert }),
    playback: {
      isPlaying: () => services.engine.state().playing,
      pause: () => services.engine.commands.pause(),
      auditioning: () => services.engine.state().auditioningNote,
      prepare: (renderId, current) => services.engine.commands.prepareCorrected(renderId, current),
    },
    previews: {
      preview: (noteIds, settings) => services.audition.request(noteIds, settings),
      cancel: () => services.audition.cancel(),
    },
    scheduler: { attemptedKey: (key) => scheduler.current.attemptedKey(key) },
    applyKey: (analysisId, settings) => autoApplyKey(song().rollGeneration, analysisId, settings),
  };
  const applyLead = () => void applyCorrection(frame);
  const edit = (settings: TuningSettings, group?: string) => dispatch({ type: 'edit', settings, group: group ?? null });
  const onLoop = () => {
    const lead = leadVocal(song());
    if (lead.review.loop !== null) dispatch({ type: 'review/loop', loop: null });
    else if (retainedAudio(lead) !== null) dispatch({ type: 'review/loop', loop: { startSeconds: 0, endSeconds: selectSongSeconds(store.getState()) } });
  };

  return { frame, scheduler, applyLead, edit, onLoop, setPianoView, setStatusText, setVolumePreview };
}
