// The lead's note levels and chosen notes, made once for the page: the levels are measured again
// whenever the lead's shown analysis or its note structure changes, never for its other settings,
// and a new analysis clears the choice. Both are reported into the store.
import { initialLeadNotes, type LeadNotes } from '../domain/leadNotes';
import { shownAnalysis } from '../domain/session';
import type { DesktopServiceApi } from '../shell';
import { selectLead, type StudioStore } from '../store';
import { loadNoteLevels } from './workflows';

export function createLeadNotes(store: StudioStore, service: Pick<DesktopServiceApi, 'noteLevels'>) {
  const report = (notes: Partial<LeadNotes>) => store.dispatch({ type: 'leadNotes/reported', notes });
  const select = (selectedIds: readonly string[]) => report({ selectedIds });

  /** Measures through the back end only inside the desktop shell; the late answer of an older measure is dropped. */
  const follow = () => {
    let measured: readonly unknown[] = [];
    let drop = () => {};
    const check = () => {
      const state = store.getState();
      const lead = selectLead(state);
      const analysis = shownAnalysis(lead);
      const inputs = [analysis, lead.settings.noteSplits, lead.settings.noteMerges, state.live.inShell];
      if (inputs.every((input, index) => input === measured[index])) return;
      const newAnalysis = analysis !== measured[0];
      measured = inputs;
      drop();
      drop = () => {};
      const { levels, selectedIds } = initialLeadNotes;
      report({ levels, levelsError: null, ...(newAnalysis ? { selectedIds } : {}) });
      if (analysis === null || !state.live.inShell) return;
      drop = loadNoteLevels(service, analysis.analysisId, lead.settings, (levels, levelsError) => report({ levels, levelsError }));
    };
    check();
    const stop = store.subscribe(check);
    return () => {
      stop();
      drop();
    };
  };

  return { select, follow };
}

export type LeadNotesService = ReturnType<typeof createLeadNotes>;
