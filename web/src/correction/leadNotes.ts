// A vocal's note levels and chosen notes: the levels are measured again whenever the vocal's shown
// analysis or its note structure changes, never for its other settings, and a new analysis clears
// the choice. The lead's are a service made once for the page, reported into the store; a singer's
// editor keeps its own.
import { initialLeadNotes, type LeadNotes } from '../domain/leadNotes';
import { patched } from '../domain/patch';
import { shownAnalysis, type SessionState } from '../domain/session';
import type { DesktopServiceApi } from '../shell';
import { selectLead, type StudioStore } from '../store';
import { loadNoteLevels } from './workflows';

type LevelsService = Pick<DesktopServiceApi, 'noteLevels'>;

/**
 * Takes each state of a vocal (`current` is read for the settings a measure is asked with) and
 * measures through `service` when there is one; the late answer of an older measure is dropped.
 */
export function noteLevelsFollower(service: LevelsService | null, report: (notes: Partial<LeadNotes>) => void) {
  let measured: readonly unknown[] = [];
  let drop = () => {};
  const step = (session: SessionState, current: SessionState = session) => {
    const analysis = shownAnalysis(session);
    const inputs = [analysis, session.settings.noteSplits, session.settings.noteMerges];
    if (inputs.every((input, index) => input === measured[index])) return;
    const newAnalysis = analysis !== measured[0];
    measured = inputs;
    drop();
    drop = () => {};
    const { levels, selectedIds } = initialLeadNotes;
    report({ levels, levelsError: null, ...(newAnalysis ? { selectedIds } : {}) });
    if (analysis === null || service === null) return;
    drop = loadNoteLevels(service, analysis.analysisId, current.settings, (levels, levelsError) => report({ levels, levelsError }));
  };
  return { step, stop: () => drop() };
}

export function createLeadNotes(store: StudioStore, service: LevelsService) {
  const report = (notes: Partial<LeadNotes>) =>
    store.dispatch({ type: 'live/reported', live: { leadNotes: patched(store.getState().live.leadNotes, notes) } });
  const select = (selectedIds: readonly string[]) => report({ selectedIds });

  /** Measures through the back end only inside the desktop shell, which the page knows from the start. */
  const follow = () => {
    const levels = noteLevelsFollower(store.getState().live.inShell ? service : null, report);
    const check = () => levels.step(selectLead(store.getState()));
    check();
    const stop = store.subscribe(check);
    return () => {
      stop();
      levels.stop();
    };
  };

  return { select, follow };
}

export type LeadNotesService = ReturnType<typeof createLeadNotes>;
