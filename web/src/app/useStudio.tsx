// The studio: services and commands made once for the page's store, and the effects that keep the
// song going. Long operations are kept apart by the store's exclusive-work guard; the song itself
// is read from the store through selectors.
import { useEffect, useRef, useState } from 'react';
import { useStore } from '../store';
import { createStudioCommands } from './studio/commands';
import { studioEffects } from './studio/effects';
import type { StudioAppProps } from './studio/props';
import { createStudioServices, type LiveParts } from './studio/services';

export type { StudioAppProps };

export function useStudio(props: StudioAppProps) {
  const store = useStore();
  const latest = useRef<LiveParts | null>(null);
  const [services] = useState(() => createStudioServices(store, () => latest.current!));
  const [commands] = useState(() => createStudioCommands(services));
  latest.current = {
    update: props.update,
    onNewProject: props.onNewProject,
  };

  const { restoreLast } = props;
  useEffect(() => {
    const stops = studioEffects(restoreLast).map((effect) => effect(store, services, commands));
    return () => stops.forEach((stop) => stop());
  }, [store, services, commands, restoreLast]);

  return {
    ...commands,
    guard: services.guard,
    persistence: services.persistence,
    hasChooser: services.hasChooser,
    dispatch: services.lead.dispatch,
    playback: services.engine,
    services,
    songState: services.songState,
    leadNotes: services.leadNotes,
    pluginWindows: services.pluginWindows,
    update: props.update,
  };
}

export type Studio = ReturnType<typeof useStudio>;
