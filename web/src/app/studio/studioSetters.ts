// The small changes the commands make to the page's store.
import type { NoteGain } from '../../domain/audio';
import type { StudioView } from '../../domain/song/state';
import type { StudioStore } from '../../store';

export function studioSetters(store: StudioStore) {
  return {
    setView: (view: Partial<StudioView>) => store.dispatch({ type: 'view/changed', view }),
    setSessionError: (error: string | null) => store.dispatch({ type: 'sessionFile/changed', file: { error } }),
    setStatusText: (statusText: string) => store.dispatch({ type: 'sessionFile/changed', file: { statusText } }),
    setVolumePreview: (gains: readonly NoteGain[] | null) => store.dispatch({ type: 'volume/preview', gains }),
  };
}
