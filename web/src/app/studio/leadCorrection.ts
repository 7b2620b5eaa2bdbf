// The lead's note edits and their automatic apply.
import { useEffect, useRef } from 'react';
import { autoApplyKey, useAutoApplyScheduler } from '../../correction/AutoApplyScheduler';
import { useVocalNotes } from '../../correction/VocalEditor';
import { applyCorrection, type EditFrame } from '../../correction/workflows';
import type { TuningSettings } from '../../domain/audio';
import { effectiveAnalysis } from '../../domain/session';
import { DesktopService } from '../../shell';
import { cancelledVocal, CANCEL_GESTURE, readyToAutoApply } from '../../store';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';
import type { HarmonyVoices } from './harmonyVoices';
import type { SongAudio } from './songAudio';
import type { Sessions } from './sessions';
import type { SongWork } from './songWork';
import type { FrameCommands } from './frameCommands';
import type { SongUpkeep } from './songUpkeep';

export function useLeadCorrection(studio: BeforeLeadCorrection) {
  const {
    inShell, leadStore, lead, dispatch, guard, editGeneration, rollGeneration, recording, analysis, songSeconds,
    setInert, engine, audition, setSessionError, setStatusText, record,
  } = studio;
  const shown = analysis === null ? null : effectiveAnalysis(analysis, lead.settings);
  const schedulerRef = useRef<{ attemptedKey(key: string): void }>({ attemptedKey: () => {} });
  const auditionCancel = audition.cancel;
  useEffect(() => {
    // Only the lead's pending preview: undoing a singer's edit leaves it alone.
    const onCancel = (event: Event) => {
      if (cancelledVocal(event) === 'lead') auditionCancel();
    };
    window.addEventListener(CANCEL_GESTURE, onCancel);
    return () => window.removeEventListener(CANCEL_GESTURE, onCancel);
  }, [auditionCancel]);
  const auditionError = audition.status === 'error' ? audition.error : null;
  const frame: EditFrame = {
    service: DesktopService,
    guard,
    generation: editGeneration,
    getState: leadStore.getState,
    dispatch,
    setNotice: setSessionError,
    setStatus: setStatusText,
    setInert,
    playback: {
      isPlaying: () => engine.playing, pause: engine.pause, auditioning: () => engine.auditioningNote, prepare: engine.prepareCorrected,
    },
    previews: { preview: audition.request, cancel: audition.cancel },
    scheduler: { attemptedKey: (key) => schedulerRef.current.attemptedKey(key) },
    applyKey: (analysisId, settings) => autoApplyKey(rollGeneration, analysisId, settings),
  };
  const leadNotesState = useVocalNotes(inShell ? DesktopService : null, lead, leadStore.getState);
  const applyKey = analysis === null ? null : autoApplyKey(rollGeneration, analysis.analysisId, lead.settings);
  const applyLead = () => void applyCorrection(frame);
  schedulerRef.current = useAutoApplyScheduler(applyKey, readyToAutoApply(record), () => applyCorrection(frame));

  const edit = (settings: TuningSettings, group?: string) => dispatch({ type: 'edit', settings, group: group ?? null });
  const onLoop = () => {
    if (lead.review.loop !== null) dispatch({ type: 'review/loop', loop: null });
    else if (recording !== null) dispatch({ type: 'review/loop', loop: { startSeconds: 0, endSeconds: songSeconds } });
  };
  return { shown, schedulerRef, auditionCancel, auditionError, frame, leadNotesState, applyKey, applyLead, edit, onLoop };
}

/** What the leadCorrection part reads of the parts before it. */
export type BeforeLeadCorrection = Pick<StudioAppProps & FrameState & HarmonyVoices & SongAudio & Sessions & SongWork & FrameCommands & SongUpkeep, 'inShell' | 'leadStore' | 'lead' | 'dispatch' | 'guard' | 'editGeneration' | 'rollGeneration' | 'recording' | 'analysis' | 'songSeconds' | 'setInert' | 'engine' | 'audition' | 'setSessionError' | 'setStatusText' | 'record'>;
export type LeadCorrection = ReturnType<typeof useLeadCorrection>;
