// The harmony voices: what they are rendered from, the renderer, and a harmony file's import.
import { useEffect, useMemo } from 'react';
import type { SongMarker } from '../../domain/audio';
import type { HarmonyTrack } from '../../domain/harmony';
import { effectiveAnalysis, withHarmonyBusChain } from '../../domain/session';
import { DesktopService, FileDialogs } from '../../shell';
import { harmonyLead, harmonySource, selectHarmonyImport, useSelector } from '../../store';
import { useHarmonyRenderer } from '../../harmony/HarmonyRenderer';
import { importHarmony } from '../../harmony/importHarmony';
import type { StudioAppProps } from './props';
import type { FrameState } from './frameState';

const NO_MARKERS: readonly SongMarker[] = [];
const NO_HARMONIES: readonly HarmonyTrack[] = [];

export function useHarmonyVoices(studio: BeforeHarmonyVoices) {
  const { inShell, rvcSetup, storeDispatch, lead, vocals, guard, mix, setMix, recording, analysis, singerAudio } = studio;
  const { importing: harmonyImporting, error: harmonyImportError } = useSelector(selectHarmonyImport);
  const setHarmonyImporting = (importing: boolean) => storeDispatch({ type: 'harmony/import', importing });
  const setHarmonyImportError = (error: string | null) => storeDispatch({ type: 'harmony/import', error });
  const harmonies = mix.harmonies ?? NO_HARMONIES;
  const markers = lead.settings.markers ?? NO_MARKERS;
  const harmonyInput = useMemo(
    () => harmonySource({ inShell, vocals, mix }),
    // The source reads only these parts of the lead and the mix.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [inShell, lead.analysis, lead.render, lead.source, lead.settings.chords, lead.settings.harmonyChordNotes, lead.settings.harmonyHoldNotes, mix.offset],
  );
  const leadFile = useMemo(() => harmonyLead({ inShell, vocals }), [inShell, recording]);
  // Where the lead's notes sit once edited: the converter may cut a voice between them.
  const leadNotes = useMemo(
    () => (analysis === null ? undefined : effectiveAnalysis(analysis, lead.settings).notes),
    [analysis, lead.settings],
  );
  const harmonyVoices = useHarmonyRenderer(
    { input: harmonyInput, tracks: harmonies, markers, lead: leadFile, model: rvcSetup.model, leadNotes },
    undefined,
    singerAudio.loading,
  );
  useEffect(() => storeDispatch({ type: 'live/reported', live: { harmonies: harmonyVoices } }), [harmonyVoices, storeDispatch]);
  const updateHarmonies = (edit: (tracks: readonly HarmonyTrack[]) => HarmonyTrack[]) =>
    setMix((value) => withHarmonyBusChain({ ...value, harmonies: edit(value.harmonies ?? NO_HARMONIES) }));
  const onImportHarmony = (path: string | null) =>
    void importHarmony(path, {
      guard,
      pick: () => FileDialogs.pickHarmonyFile(),
      importFile: (request) => DesktopService.importHarmonyFile(request),
      setImporting: setHarmonyImporting,
      setError: setHarmonyImportError,
      updateTracks: updateHarmonies,
    });
  return {
    harmonyImporting, harmonyImportError, setHarmonyImporting, setHarmonyImportError, harmonies, markers, harmonyInput,
    leadFile, leadNotes, harmonyVoices, updateHarmonies, onImportHarmony,
  };
}

/** What the harmonyVoices part reads of the parts before it. */
export type BeforeHarmonyVoices = Pick<StudioAppProps & FrameState, 'inShell' | 'rvcSetup' | 'storeDispatch' | 'lead' | 'vocals' | 'guard' | 'mix' | 'setMix' | 'recording' | 'analysis' | 'singerAudio'>;
export type HarmonyVoices = ReturnType<typeof useHarmonyVoices>;
