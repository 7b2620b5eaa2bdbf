// The Tracks workspace: a row for every track with its header and mix controls, the add buttons
// and the harmony list, read from the studio's context.
import type { ReactNode } from 'react';
import { CorrectionSettingsPanel } from '../correction/CorrectionSettingsPanel';
import { KeyDetectionPanel } from '../correction/KeyDetectionPanel';
import { RenderBadge } from '../correction/RenderBadge';
import { BeatGridPanel, PhraseTimingPanel } from '../correction/RhythmPanels';
import { newHarmonyId } from '../domain/audio';
import { addHarmony, changeHarmony, harmonyLabel, harmonyName, songKey } from '../domain/harmony';
import { HarmonyTrackPanel, conversionView } from '../harmony/HarmonyTrackPanel';
import { percentDbText, trackRows, tracksSummary } from '../domain/frame';
import { retainedAudio, retainedRender, renderProblem, sessionView, shownAnalysis } from '../domain/session';
import { AutoAlignPanel } from '../intake/AutoAlignPanel';
import { BackingPanel } from '../intake/BackingPanel';
import { LeadImportPanel, withLeadOff } from '../intake/LeadImportPanel';
import {
  selectAddEnabled,
  selectAudibility,
  selectAuditionError,
  selectBacking,
  selectFileWork,
  selectHarmonyImport,
  selectHarmonyTracks,
  selectHarmonyVoices,
  selectInShell,
  selectLead,
  selectMarkers,
  selectPlaybackEnabled,
  selectSingerAudio,
  selectSingerBusy,
  selectSong,
  selectSongSeconds,
  selectLeadRecording,
  selectMix,
  selectSingers,
  tuningEnabled,
  useLeadView,
  useSelector,
  useSongSetters,
} from '../store';
import { HarmoniesPanel } from '../harmony/HarmoniesPanel';
import { SingerPanel } from '../tracks/SingerPanel';
import { TrackMonitor, type TrackMix } from '../tracks/TrackMonitor';
import { TracksPage, type TrackRow } from '../tracks/TracksPage';
import { singerDuration } from '../tracks/vocalTracks';
import { Alert, Button } from '../ui';
import { RvcConnectPanel } from '../voice/RvcConnectPanel';
import { RvcVoiceStatus } from '../voice/RvcVoiceStatus';
import { useRvcSetup } from '../voice/rvcSetup';
import { useLeadPeaks } from './leadPeaks';
import { useBackingPeaks, useEngine, useSong, useStudioContext } from './studioContext';


/** The Tracks workspace: a row for every track, with its header, mix and the add buttons. */
export function TracksWorkspace() {
  const lead = useSelector(selectLead);
  const view = useLeadView();
  const mix = useSelector(selectMix);
  const singerTracks = useSelector(selectSingers);
  const recording = useSelector(selectLeadRecording);
  const fileWork = useSelector(selectFileWork);
  const { pathDialog: setPathDialog, setMix } = useSongSetters();
  const render = retainedRender(lead);
  const analysis = shownAnalysis(lead);
  const inShell = useSelector(selectInShell);
  const backing = useSelector(selectBacking);
  const songSeconds = useSelector(selectSongSeconds);
  const playbackEnabled = useSelector(selectPlaybackEnabled);
  const { importing: harmonyImporting, error: harmonyImportError } = useSelector(selectHarmonyImport);
  const harmonies = useSelector(selectHarmonyTracks);
  const markers = useSelector(selectMarkers);
  const record = useSelector(selectSong);
  const singerBusy = useSelector(selectSingerBusy);
  const addEnabled = useSelector(selectAddEnabled);
  const {
    hasChooser, services: { rvc, singers }, updateHarmonies, onImportHarmony,
    chooseAudio, addVocalTrack, edit, singerCallbacks, toggleMix, openChain,
  } = useStudioContext();
  const rvcSetup = useRvcSetup(rvc);
  // The tracks header and the harmonies panel offer the one connection, on the same terms.
  const rvcAvailable = inShell && !fileWork;
  const backingPeaks = useBackingPeaks();
  const harmonyVoices = useSelector(selectHarmonyVoices);
  const audibility = useSelector(selectAudibility);
  const singerAudio = useSelector(selectSingerAudio);
  const engine = useEngine();
  const song = useSong();
  const leadPeaks = useLeadPeaks();
  // The key follows the instrumental when there is one, else the lead.
  const keyPanel = (
    <KeyDetectionPanel
      view={view.analysis}
      settings={lead.settings}
      enabled={view.tuningEnabled}
      busy={lead.render.kind === 'busy'}
      onChange={(settings) => edit(settings)}
      onUseKey={(candidate) => edit({ ...lead.settings, keyOverride: candidate.key })}
      backingKey={backing === null ? undefined : song.backingKey}
    />
  );
  // The beat grid sits in the instrumental's row, with or without an instrumental loaded.
  const beatGrid = (
    <BeatGridPanel
      settings={lead.settings}
      enabled={tuningEnabled(record)}
      grid={song.beats.grid}
      detecting={song.beats.detecting}
      hasBacking={engine.backingReady}
      backingOffset={mix.offset}
      onDetect={() => song.beats.detect(song.grid.meter.denominator === 4 ? song.grid.meter.numerator : 4)}
      onChange={(settings) => edit(settings)}
      onBarOne={song.setBarOffset}
    />
  );
  const rows: TrackRow[] = trackRows({
    songSeconds,
    recording: recording === null ? null : { fileName: recording.fileName, durationSeconds: recording.durationSeconds },
    backing: backing === null ? null : { fileName: backing.fileName, durationSeconds: engine.backingBuffer?.duration ?? 0, offsetSeconds: mix.offset },
    singers: singerTracks.map((track) => ({
      id: track.id,
      name: track.name,
      fileName: retainedAudio(track.session)?.fileName ?? '',
      durationSeconds: singerDuration(track),
      offsetSeconds: track.offsetSeconds,
    })),
  }).map((row): TrackRow => {
    const track = singerTracks.find((candidate) => candidate.id === row.id);
    if (track !== undefined) {
      const trackView = sessionView(track.session);
      return {
        ...row,
        peaks: singerAudio.find((entry) => entry.id === track.id)?.peaks ?? [],
        info: <RenderBadge render={trackView.render} />,
        problem: renderProblem(trackView.render),
        mix: {
          enabled: !singerBusy,
          muted: track.mute,
          solo: track.solo,
          onMute: () => singers.change(track.id, { mute: !track.mute }),
          onSolo: () => singers.change(track.id, { solo: !track.solo }),
          level: track.levelDb,
          min: -60,
          max: 12,
          step: 0.5,
          format: (level) => `${level.toFixed(1)} dB`,
          onLevel: (levelDb) => singers.change(track.id, { levelDb }),
        },
        pan: { value: track.pan, onChange: (pan) => singers.change(track.id, { pan }) },
        header: <SingerPanel track={track} disabled={singerBusy} callbacks={singerCallbacks(track)} />,
      };
    }
    if (row.id === 'instrumental') {
      return {
        ...row,
        peaks: backingPeaks,
        audible: audibility.backing,
        mix: {
          enabled: recording !== null && view.importEnabled && !fileWork && engine.backingReady,
          muted: mix.backingMuted ?? false,
          solo: mix.backingSolo ?? false,
          onMute: toggleMix('backingMuted'),
          onSolo: toggleMix('backingSolo'),
          level: Math.round(mix.backingLevel * 100),
          max: 100,
          format: percentDbText,
          onLevel: (level) => setMix((value) => ({ ...value, backingLevel: level / 100 })),
        },
        header: (
          <>
            <BackingPanel
              fileName={backing?.fileName ?? null}
              ready={engine.backingReady}
              error={song.backingError ?? engine.backingError}
              enabled={recording !== null && view.importEnabled && !fileWork}
              offset={mix.offset}
              level={mix.backingLevel}
              onChoose={hasChooser ? () => void chooseAudio('backing') : undefined}
              onPathChoose={() => setPathDialog('backing')}
              onRemove={song.remove}
              onOffset={song.changeOffset}
              onLevel={(level) => setMix((value) => ({ ...value, backingLevel: level }))}
            >
              {backing === null ? null : keyPanel}
              {beatGrid}
              {backing === null ? null : (
                <AutoAlignPanel
                  job={song.alignment}
                  offset={mix.offset}
                  enabled={recording !== null && engine.backingReady && !fileWork}
                  preview={song.preview}
                  onListen={song.listen}
                  onKeep={song.keep}
                  onRevert={song.revert}
                />
              )}
            </BackingPanel>
            <Button variant="ghost" icon="chain" onClick={() => openChain(row.id)}>
              Effects
            </Button>
          </>
        ),
      };
    }
    const leadMix: TrackMix = {
      enabled: view.importEnabled && !fileWork,
      muted: mix.vocalMuted ?? false,
      solo: mix.vocalSolo ?? false,
      onMute: toggleMix('vocalMuted'),
      onSolo: toggleMix('vocalSolo'),
      level: Math.round(mix.vocalLevel * 100),
      max: 200,
      format: percentDbText,
      onLevel: (level) => setMix((value) => ({ ...value, vocalLevel: level / 100 })),
    };
    return {
    ...row,
    peaks: leadPeaks,
    audible: audibility.lead,
    info: recording !== null ? <RenderBadge render={view.render} /> : undefined,
    problem: renderProblem(view.render),
    mix: leadMix,
    header: <LeadPanel mix={leadMix} keyPanel={backing === null ? keyPanel : null} />,
    };
  });
  harmonies.forEach((track, index) => {
    const voice = harmonyVoices[index] ?? null;
    const name = harmonyName(track);
    const peaks = voice?.peaks ?? [];
    rows.push({
      id: track.id,
      kind: 'harmony',
      label: name,
      detail: track.source?.fileName ?? `Harmony · ${harmonyLabel(track.steps)}`,
      peaks,
      available: peaks.length > 0,
      audible: audibility.voices[track.id] ?? true,
      // A voice made from the lead can go through voice conversion; its row says how that stands.
      info:
        track.source === undefined && inShell ? (
          <RvcVoiceStatus
            track={track}
            voice={conversionView(voice)}
            setup={rvcSetup}
            onChange={(patch) => updateHarmonies((tracks) => changeHarmony(tracks, track.id, patch))}
          />
        ) : undefined,
      start: 0,
      width: songSeconds > 0 ? (recording?.durationSeconds ?? 0) / songSeconds : 0,
      mix: {
        enabled: true,
        muted: track.mute,
        solo: track.solo,
        onMute: () => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { mute: !track.mute })),
        onSolo: () => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { solo: !track.solo })),
        level: track.levelDb,
        min: -30,
        max: 6,
        step: 0.5,
        format: (level) => `${level.toFixed(1)} dB`,
        onLevel: (levelDb) => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { levelDb })),
      },
      pan: { value: track.pan, onChange: (pan) => updateHarmonies((tracks) => changeHarmony(tracks, track.id, { pan })) },
      header: (
        <HarmonyTrackPanel
          track={track}
          voice={voice}
          markers={markers}
          chordCount={lead.settings.chords?.length ?? 0}
          rvcSetup={inShell ? rvcSetup : undefined}
          disabled={harmonyImporting}
          onChange={(id, patch) => updateHarmonies((tracks) => changeHarmony(tracks, id, patch))}
        />
      ),
    });
  });
return (
    <TracksPage
      rows={rows}
      duration={songSeconds}
      markers={lead.settings.markers ?? []}
      position={engine.position}
      playing={engine.playing}
      currentPosition={engine.currentPosition}
      loop={lead.review.loop}
      onSeek={playbackEnabled ? engine.seek : undefined}
      onEffects={openChain}
      summary={tracksSummary(recording !== null, singerTracks.length, backing !== null, harmonies.length)}
      actions={<RvcConnectPanel setup={rvcSetup} available={rvcAvailable} />}
      footer={
        <>
          <div className="inspector-actions btn-row">
            {hasChooser ? (
              <Button icon="import" disabled={!addEnabled} onClick={() => void addVocalTrack(null)}>
                Add vocal track…
              </Button>
            ) : null}
            <Button disabled={!addEnabled} onClick={() => setPathDialog('singer')}>
              Add vocal by path…
            </Button>
          </div>
          <HarmoniesPanel
            count={harmonies.length}
            songKey={songKey(lead.settings.keyOverride, analysis?.keyCandidates ?? [])}
            available={inShell && recording !== null && !harmonyImporting && !fileWork}
            ready={render !== null}
            onAdd={(steps) =>
              updateHarmonies((tracks) => addHarmony(tracks, steps, newHarmonyId(), (lead.settings.chords?.length ?? 0) > 0))
            }
            chordCount={lead.settings.chords?.length ?? 0}
            chordStatus={song.chordsStatus === 'detecting' ? 'detecting' : song.chordsStatus === 'error' ? 'error' : 'idle'}
            hasBacking={backing !== null}
            onDetectChords={song.detectChords}
            detectReady={song.canDetectChords}
            onImport={hasChooser ? () => onImportHarmony(null) : undefined}
            onImportPath={() => setPathDialog('harmony')}
            importError={harmonyImportError}
            rvcSetup={rvcSetup}
            rvcAvailable={rvcAvailable}
          />
        </>
      }
    />
  );
}

/** The lead's row header: its import state, its track controls and sections, and its correction. */
function LeadPanel({ mix: leadMix, keyPanel }: { mix: TrackMix; keyPanel: ReactNode }) {
  const lead = useSelector(selectLead);
  const view = useLeadView();
  const offSections = useSelector(selectMix).leadOffSections;
  const fileWork = useSelector(selectFileWork);
  const { pathDialog: setPathDialog, setMix } = useSongSetters();
  const auditionError = useSelector(selectAuditionError);
  const { hasChooser, chooseVocal, cancel, applyLead, edit } = useStudioContext();
  const render = retainedRender(lead);
  return (
    <LeadImportPanel
      recording={view.recording}
      enabled={view.importEnabled && !fileWork}
      onImport={hasChooser ? () => void chooseVocal() : undefined}
      onPathImport={() => setPathDialog('vocal')}
      onCancel={cancel}
      badge={<RenderBadge render={view.render} />}
      controls={<TrackMonitor name="Lead vocal" mix={{ ...leadMix, format: (level) => `${level}%` }} />}
      sections={{
        markers: lead.settings.markers ?? [],
        off: offSections ?? [],
        onChange: (off) => setMix((value) => withLeadOff(value, off)),
      }}
    >
      {keyPanel}
      <CorrectionSettingsPanel
        automatic
        settings={lead.settings}
        render={view.render}
        enabled={view.tuningEnabled}
        onChange={edit}
        onApply={applyLead}
        onCancel={cancel}
        extra={
          <PhraseTimingPanel
            settings={lead.settings}
            enabled={view.tuningEnabled}
            onChange={(settings) => edit(settings)}
            render={render?.render ?? null}
          />
        }
      />
      {auditionError === null ? null : (
        <Alert tone="danger" title="Note preview">
          {auditionError}
        </Alert>
      )}
    </LeadImportPanel>
  );
}
