// The Piano roll workspace: the song strip, the choice of vocal and that vocal's editor, read
// from the studio's context.
import { NotesSidebar } from '../correction/NotesSidebar';
import type { PianoSavedView } from '../correction/roll/PianoRoll';
import { VocalEditor } from '../correction/VocalEditor';
import { changeHarmony, harmonyMarking, harmonyName } from '../domain/harmony';
import { SongLanes, SongStrip } from '../intake/SongStrip';
import { analyseLead } from '../intake/analysis';
import { DesktopService } from '../shell';
import { SingerEditor, VocalToEdit } from '../tracks/SingerEditor';
import { TrackOverview } from '../tracks/TrackOverview';
import { useStudioContext } from './studioContext';


/** The Piano roll workspace: the song strip, the vocal chooser and the vocal editor. */
export function PianoWorkspace() {
  const {
    inShell, hasChooser, lead, dispatch, view, guard, singers, setEditingSingerId, editedSinger, setWorkspace,
    notesOpen, notePanel, setNotePanel, setPathDialog, mix, setMix, rollGeneration, setPianoView,
    setVolumePreview, backing, recording, analysis, fileWork, playbackEnabled, harmonies, harmonyVoices,
    updateHarmonies, engine, backingBuffer, backingPeaks, song, savedView, setStatusText, operationRunning,
    context, cancel, chooseVocal, historyStep, shown, frame, leadNotesState, edit, setNotesOpen, singerBusy,
    singerCallbacks, singerPeaks
  } = useStudioContext();
return (
    <>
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
      {singers.tracks.length === 0 ? null : (
        <VocalToEdit
          leadFile={recording?.fileName ?? null}
          singers={singers.tracks}
          value={editedSinger?.id ?? null}
          disabled={operationRunning}
          onChange={(id) => {
            // A pending note preview belongs to the vocal that was shown.
            window.dispatchEvent(new Event('varelune:cancel-gesture'));
            setEditingSingerId(id);
          }}
        />
      )}
      {editedSinger !== null ? (
        <SingerEditor
          key={editedSinger.id}
          track={editedSinger}
          disabled={singerBusy}
          peaks={singerPeaks.get(editedSinger.id) ?? []}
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
          notes={leadNotesState}
          showLevelsError
          onVolumePreview={setVolumePreview}
          notePanel={notesOpen ? notePanel : null}
          rollKey={`${rollGeneration}:${analysis?.analysisId ?? 'empty'}`}
          roll={{
            beatGrid: song.tempo === null ? null : { bpm: song.tempo.bpm, phaseSeconds: song.tempo.phase },
            barOffsetBeats: song.barOffset,
            onBarOffset: song.setBarOffset,
            positionSeconds: engine.position,
            playing: engine.playing,
            currentPosition: engine.currentPosition,
            loopRange: lead.review.loop,
            savedView: savedView as PianoSavedView | null,
            vocalWaveform: engine.peaks,
            trackOverview: (window) => (
              <TrackOverview
                leadPeaks={engine.peaks}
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
                onChooseBacking={() => setPathDialog('backing')}
                onOpenTracks={() => setWorkspace('tracks')}
                window={window}
                expanded={false}
              />
            ),
            onSeek: engine.seek,
            onAnalyse: view.analyseEnabled && recording !== null ? () => void analyseLead(recording.assetId, context) : undefined,
            onCancel: cancel,
            onUndo: () => historyStep('undo'),
            onRedo: () => historyStep('redo'),
            ...harmonyMarking(lead.settings, harmonies, edit),
            markers: lead.settings.markers ?? [],
            onMarkers: (markers) => edit({ ...lead.settings, markers }),
            songLanes:
              recording === null
                ? undefined
                : (time, toolbarHost) => (
                    <SongLanes
                      toolbarHost={toolbarHost}
                      song={song}
                      start={time.start}
                      span={time.span}
                      duration={recording.durationSeconds}
                      settings={lead.settings}
                      songKey={lead.settings.keyOverride ?? shown?.keyCandidates[0]?.key ?? null}
                      enabled={view.editing.enabled || lead.analysis.kind !== 'busy'}
                      showChords={backing !== null || (lead.settings.chords?.length ?? 0) > 0}
                      currentPosition={engine.currentPosition}
                      onSeek={engine.seek}
                      onMarkers={(markers) => edit({ ...lead.settings, markers })}
                    />
                  ),
            onViewChange: (next) => setPianoView((current) => (JSON.stringify(current) === JSON.stringify(next) ? current : next)),
            onLoopRange: (loop) => dispatch({ type: 'review/loop', loop }),
          }}
        />
        <NotesSidebar open={notesOpen} onOpen={setNotesOpen} contentRef={setNotePanel} />
      </div>
      )}
    </>
  );
}
