// After each update of the page, every vocal whose analysis is ready but not yet folded asks the
// back end once for the folded analysis. The back end and the calls are handed in, so this stays
// free of I/O.
import type { PitchAnalysis } from '../audio';
import type { SessionAction } from './reducer';
import type { SessionState } from './state';

export interface FoldedPitchVocal {
  state: SessionState;
  dispatch: (action: SessionAction) => void;
}

interface FoldedPitchDeps {
  /** Only the desktop shell can fold; a browser preview never asks. */
  inShell: () => boolean;
  foldedPitch: (analysisId: string) => Promise<PitchAnalysis | null>;
}

/**
 * How many folds are asked of the back end at once. Opening a session asks for every vocal's at
 * the moment the page fetches the audio it plays; the rest wait their turn in the order asked.
 */
export const FOLDS_AT_ONCE = 2;

/**
 * Returns the follow-up to run after every update with the lead first, then every singer. It
 * remembers the analyses it asked about, by instance, for as long as it lives (the page's life).
 */
export function createFoldedPitchFollowUp(deps: FoldedPitchDeps): (vocals: readonly FoldedPitchVocal[]) => void {
  const asked = new WeakSet<PitchAnalysis>();
  const waiting: (() => Promise<void>)[] = [];
  let running = 0;
  const next = () => {
    while (running < FOLDS_AT_ONCE && waiting.length > 0) {
      running += 1;
      void waiting.shift()!().finally(() => {
        running -= 1;
        next();
      });
    }
  };
  return (vocals) => {
    if (!deps.inShell()) return;
    for (const { state, dispatch } of vocals) {
      const { analysis } = state;
      if (analysis.kind !== 'ready' || analysis.folded !== undefined || asked.has(analysis.analysis)) continue;
      asked.add(analysis.analysis);
      const { analysisId } = analysis.analysis;
      waiting.push(() =>
        deps.foldedPitch(analysisId).then(
          (folded) => {
            // No answer means no frame moved: the analysis stands as it is.
            if (folded !== null) dispatch({ type: 'analyse/folded', analysisId, folded });
          },
          () => {
            // Folding only refines the view; without it the unfolded analysis serves.
          },
        ),
      );
    }
    next();
  };
}
