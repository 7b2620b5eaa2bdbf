// The page's root: one update service for the page's whole life, and one studio frame that New
// project replaces with a fresh one (its store, state, effects and listeners go with it).
import { useState } from 'react';
import { StoreProvider } from '../store';
import { useUpdateChecks } from '../shell/update/UpdateChecks';
import { StudioApp } from './StudioApp';

export function AppRoot() {
  const [generation, setGeneration] = useState(0);
  const update = useUpdateChecks();
  return (
    <StoreProvider key={generation}>
      <StudioApp
        restoreLast={generation === 0}
        onNewProject={() => setGeneration((value) => value + 1)}
        update={update}
      />
    </StoreProvider>
  );
}
