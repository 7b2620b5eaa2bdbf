// The Piano roll workspace: the song strip, the choice of vocal and that vocal's editor, read
// from the studio's context.
import { NotesSidebar, useNotesOpen } from '../correction/NotesSidebar';
import { useMemo, useState } from 'react';
import type { OverviewWindow, PianoSavedView } from '../correction/roll/PianoRoll';
import type { TimeView } from '../correction/roll/view';
import type { SongMarker } from '../domain/audio';
import { VocalEditor } from '../correction/VocalEditor';
import { changeHarmony, harmonyMarking, harmonyName } from '../domain/harmony';
import { CANCEL_GESTURE } from '../domain/pageEvents';
import { shownAnalysis } from '../domain/session';
import { SongLanes, SongStrip } from '../intake/SongStrip';
import { analyseLead } from '../intake/analysis';
import { DesktopService } from '../shell';
import { SingerEditor, VocalToEdit } from '../tracks/SingerEditor';
import { TrackOverview } from '../tracks/TrackOverview';
import {
  selectBacking,
  selectEditedSinger,
  selectFileWork,
  selectHarmonyTracks,
  selectHarmonyVoices,
  selectInShell,
  selectLead,
  selectLeadRecording,
  selectMix,
  selectPlaybackEnabled,
  selectRollGeneration,
  selectSavedPianoView,
  selectSingerAudio,
  selectSingerBusy,
  selectSingers,
  singerRollKey,
  useLeadView,
  useSelector,
  useSongSetters,
} from '../store';
import { useLeadPeaks } from './leadPeaks';
import { useBackingPeaks, useEngine, useLeadNotes, useSong, useStudioContext } from './studioContext';


/** The Piano roll workspace: the song strip, the vocal chooser and the vocal editor. */
export function PianoWorkspace() {
  const lead = useSelector(selectLead);
  const view = useLeadView();
  const recording = useSelector(selectLeadRecording);
  const analysis = shownAnalysis(lead);
  const { editingSingerId: setEditingSingerId } = useSongSetters();
  const inShell = useSelector(selectInShell);
  const editedSinger = useSelector(selectEditedSinger);
  const rollGeneration = useSelector(selectRollGeneration);
  const playbackEnabled = useSelector(selectPlaybackEnabled);
  const harmonies = useSelector(selectHarmonyTracks);
  const singerBusy = useSelector(selectSingerBusy);
  const {
    dispatch, guard, services: { singers }, setPianoView, setVolumePreview, setStatusText, context, cancel,
    historyStep, frame, edit, singerCallbacks,
  } = useStudioContext();
  const savedView = useSelector(selectSavedPianoView);
  const singerTracks = useSelector(selectSingers);
  const singerAudio = useSelector(selectSingerAudio);
  const engine = useEngine();
  const song = useSong();
  const leadNotes = useLeadNotes();
  const singerKey = useSelector((state) => (editedSinger === null ? null : singerRollKey(state.song, editedSinger)));
  // The sidebar's open state and element are this workspace's own: no other part reads them.
  const [notesOpen, setNotesOpen] = useNotesOpen();
  const [notePanel, setNotePanel] = useState<HTMLElement | null>(null);
  const leadPeaks = useLeadPeaks();
  const tempo = song.tempo;
  const beatGrid = useMemo(() => (tempo === null ? null : { bpm: tempo.bpm, phaseSeconds: tempo.phase }), [tempo?.bpm, tempo?.phase]);
  return (
    <>
      <div className="piano-workspace-bar">
      {recording === null ? null : (
        <SongStrip
          song={song}
          currentPosition={engine.currentPosition}
          onGrid={(grid) => {
            song.setGrid(grid);
            setPianoView((current) => ({
              ...(current ?? { time: null, pitch: null, original: true, corrected: true, ruler: 'time' }),
              meter: grid.meter,
              shortBars: [...grid.shortBars],
              barOffsetBeats: song.barOffset,
            }));
          }}
        />
      )}
      {singerTracks.length === 0 ? null : (
        <VocalToEdit
          leadFile={recording?.fileName ?? null}
          singers={singerTracks}
          value={editedSinger?.id ?? null}
          disabled={singerBusy}
          onChange={(id) => {
            // A pending note preview belongs to the vocal that was shown.
            window.dispatchEvent(new Event(CANCEL_GESTURE));
            setEditingSingerId(id);
          }}
        />
      )}
      </div>
      {editedSinger !== null ? (
        <SingerEditor
          key={editedSinger.id}
          track={editedSinger}
          musicalKey={singerKey}
          disabled={singerBusy}
          peaks={singerAudio.find((entry) => entry.id === editedSinger.id)?.peaks ?? []}
          callbacks={singerCallbacks(editedSinger)}
          read={() => singers.read(editedSinger.id)}
          dispatch={(action) => singers.dispatch(editedSinger.id, action)}
          service={DesktopService}
          guard={guard}
          measureLevels={inShell}
          position={engine.position}
          playing={engine.playing}
          currentPosition={engine.currentPosition}
          onSeek={playbackEnabled ? engine.seek : undefined}
          pause={engine.pause}
          onUndo={() => historyStep('undo')}
          onRedo={() => historyStep('redo')}
          setStatus={setStatusText}
        />
      ) : (
    <div className="roll-with-notes" data-notes={notesOpen ? 'open' : 'closed'}>
        <VocalEditor
          session={lead}
          frame={frame}
          notes={leadNotes}
          showLevelsError
          onVolumePreview={setVolumePreview}
          notePanel={notesOpen ? notePanel : null}
          rollKey={`${rollGeneration}:${analysis?.analysisId ?? 'empty'}`}
          view={{
            beatGrid,
            barOffsetBeats: song.barOffset,
            savedView: savedView as PianoSavedView | null,
            vocalWaveform: leadPeaks,
            trackOverview: leadOverview,
            songLanes: recording === null ? undefined : leadSongLanes,
            onViewChange: (next) => setPianoView((current) => (JSON.stringify(current) === JSON.stringify(next) ? current : next)),
          }}
          edit={{
            onAnalyse: view.analyseEnabled && recording !== null ? () => void analyseLead(recording.assetId, context) : undefined,
            onCancel: cancel,
            onUndo: () => historyStep('undo'),
            onRedo: () => historyStep('redo'),
            markers: lead.settings.markers ?? NO_MARKERS,
            onMarkers: (markers) => edit({ ...lead.settings, markers }),
          }}
          harmony={harmonyMarking(lead.settings, harmonies, edit)}
          transport={{
            positionSeconds: engine.position,
            playing: engine.playing,
            auditioning: engine.auditioningNote,
            currentPosition: engine.currentPosition,
            loopRange: lead.review.loop,
            onSeek: playbackEnabled ? engine.seek : undefined,
            onLoopRange: (loop) => dispatch({ type: 'review/loop', loop }),
          }}
        />
        <NotesSidebar open={notesOpen} onOpen={setNotesOpen} contentRef={setNotePanel} />
      </div>
      )}
    </>
  );
}

const NO_MARKERS: readonly SongMarker[] = [];

// The lead roll's overview and song lanes read the studio themselves, so the functions the roll
// draws them with keep their identity and the roll is not redrawn for what only they show.
const leadOverview = (window: OverviewWindow) => <LeadOverview window={window} />;
const leadSongLanes = (time: TimeView, toolbarHost: HTMLElement | null) => (
  <LeadSongLanes start={time.start} span={time.span} toolbarHost={toolbarHost} />
);

function LeadOverview({ window }: { window: OverviewWindow }) {
  const view = useLeadView();
  const mix = useSelector(selectMix);
  const recording = useSelector(selectLeadRecording);
  const fileWork = useSelector(selectFileWork);
  const { workspace: setWorkspace, pathDialog: setPathDialog, setMix } = useSongSetters();
  const backing = useSelector(selectBacking);
  const harmonies = useSelector(selectHarmonyTracks);
  const harmonyVoices = useSelector(selectHarmonyVoices);
  const { hasChooser, updateHarmonies, chooseVocal, chooseAudio } = useStudioContext();
  const backingPeaks = useBackingPeaks();
  const { backingBuffer } = useEngine();
  const leadPeaks = useLeadPeaks();
  return (
    <TrackOverview
      leadPeaks={leadPeaks}
      backingPeaks={backingPeaks}
      backingDuration={backingBuffer?.duration ?? 0}
      backingOffset={mix.offset}
      vocalName={recording?.fileName ?? null}
      backingName={backing?.fileName ?? null}
      hasBacking={backing !== null}
      mix={mix}
      onMix={(patch) => setMix((value) => ({ ...value, ...patch }))}
      harmonies={harmonies.map((track, index) => ({
        id: track.id,
        name: harmonyName(track),
        peaks: harmonyVoices[index]?.peaks ?? [],
        levelDb: track.levelDb,
        mute: track.mute,
        solo: track.solo,
      }))}
      onHarmony={(id, patch) => updateHarmonies((tracks) => changeHarmony(tracks, id, patch))}
      vocalLevel={mix.vocalLevel}
      backingLevel={mix.backingLevel}
      onVocalLevel={(vocalLevel) => setMix((value) => ({ ...value, vocalLevel }))}
      onBackingLevel={(backingLevel) => setMix((value) => ({ ...value, backingLevel }))}
      volumeEnabled={view.importEnabled && !fileWork}
      onChooseVocal={hasChooser ? () => void chooseVocal() : () => setPathDialog('vocal')}
      onChooseBacking={hasChooser ? () => void chooseAudio('backing') : () => setPathDialog('backing')}
      onOpenTracks={() => setWorkspace('tracks')}
      window={window}
      expanded={false}
    />
  );
}

function LeadSongLanes({ start, span, toolbarHost }: { start: number; span: number; toolbarHost: HTMLElement | null }) {
  const lead = useSelector(selectLead);
  const view = useLeadView();
  const recording = useSelector(selectLeadRecording);
  const backing = useSelector(selectBacking);
  const playbackEnabled = useSelector(selectPlaybackEnabled);
  const { edit } = useStudioContext();
  const song = useSong();
  const engine = useEngine();
  if (recording === null) return null;
  // The lanes seek through the same gate as the roll: a marker click while a file is being read
  // or a dialog is up moves nothing.
  const seek = playbackEnabled ? engine.seek : null;
  return (
    <SongLanes
      toolbarHost={toolbarHost}
      song={song}
      start={start}
      span={span}
      duration={recording.durationSeconds}
      settings={lead.settings}
      songKey={lead.settings.keyOverride ?? shownAnalysis(lead)?.keyCandidates[0]?.key ?? null}
      enabled={view.editing.enabled || lead.analysis.kind !== 'busy'}
      showChords={backing !== null || (lead.settings.chords?.length ?? 0) > 0}
      currentPosition={engine.currentPosition}
      onSeek={(seconds) => seek?.(seconds)}
      onMarkers={(markers) => edit({ ...lead.settings, markers })}
    />
  );
}
