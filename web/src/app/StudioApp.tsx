// The studio frame: the toolbar, the notices, the workspace shown, the transport and the
// dialogs, laid out over the studio's state (useStudio), which the parts read from its context.
import { updateNoticeText } from '../domain/frame';
import type { LoopRange } from '../domain/session';
import {
  selectAboutOpen,
  selectCapabilities,
  selectHasCorrected,
  selectLeadRecording,
  selectLoop,
  selectMix,
  selectPlaybackEnabled,
  selectPlaybackSource,
  selectSingersError,
  selectSongSeconds,
  selectStudioView,
  selectWorking,
  selectWorkspace,
  useLeadView,
  useSelector,
  useSongSetters,
} from '../store';
import { Alert, Button, Icon, Reveal } from '../ui';
import { PreviewNotice } from './Chrome';
import { StudioToolbar } from './StudioToolbar';
import { TransportBar } from './TransportBar';
import { StudioContext, useEngine, useStudioContext } from './studioContext';
import { useStudio, type StudioAppProps } from './useStudio';
import { TracksWorkspace } from './TracksWorkspace';
import { PianoWorkspace } from './PianoWorkspace';
import { ChainWorkspaceView } from './ChainWorkspaceView';
import { StudioDialogs } from './StudioDialogs';

export function StudioApp(props: StudioAppProps) {
  const studio = useStudio(props);
  return (
    <StudioContext.Provider value={studio}>
      <StudioLayout />
    </StudioContext.Provider>
  );
}

/** The frame's layout: the toolbar, the notices, the workspace shown, the transport and the dialogs. */
function StudioLayout() {
  const workspace = useSelector(selectWorkspace);
  const aboutOpen = useSelector(selectAboutOpen);
  const { inert, pendingConfirm } = useSelector(selectStudioView);
  const working = useSelector(selectWorking);
  const recording = useSelector(selectLeadRecording);
  const loop = useSelector(selectLoop);
  const mix = useSelector(selectMix);
  const lead = useLeadView();
  const capabilities = useSelector(selectCapabilities);
  const { workspace: setWorkspace, setMix } = useSongSetters();
  const songSeconds = useSelector(selectSongSeconds);
  const hasCorrected = useSelector(selectHasCorrected);
  const playbackSource = useSelector(selectPlaybackSource);
  const playbackEnabled = useSelector(selectPlaybackEnabled);
  const singersError = useSelector(selectSingersError);
  const { dispatch, services, requestAction, onLoop, update } = useStudioContext();
  const engine = useEngine();
  const notice = updateNoticeText(update.state);

  return (
    <div
      className="app app-with-session studio-focus"
      data-workflow-stage={lead.stage}
      data-workspace={workspace}
    >
      <StudioToolbar />
      <main className="workspace" inert={working || inert || pendingConfirm !== null}>
        <div className="main-column">
          {notice === null ? null : (
            <div className="update-notice" role="status">
              {notice}
              {update.state.kind === 'ready' ? <Button onClick={() => requestAction('update')}>Install and restart</Button> : null}
            </div>
          )}
          {singersError === null ? null : (
            <Alert tone="danger" title="Vocal tracks">
              {singersError}
            </Alert>
          )}
          {engine.error === null ? null : (
            <Alert tone="danger" title="Playback unavailable">
              {engine.error}
            </Alert>
          )}
          <Reveal open={aboutOpen} gap={8}>
            <PreviewNotice available={capabilities.import} />
          </Reveal>
          {workspace === 'piano' && recording === null ? (
            <button type="button" className="import-banner" onClick={() => setWorkspace('tracks')}>
              <Icon name="import" />
              Import a vocal…
            </button>
          ) : null}
          {workspace === 'tracks' ? <TracksWorkspace /> : workspace === 'chain' ? <ChainWorkspaceView /> : <PianoWorkspace />}
        </div>
      </main>
      <TransportBar
        view={{
          enabled: playbackEnabled && engine.originalReady,
          playing: engine.playing,
          source: playbackSource,
          hasCorrected,
          positionSeconds: engine.position,
          durationSeconds: recording === null ? null : songSeconds,
          loop: lead.transport.loop,
        }}
        playReady={engine.ready}
        speed={engine.speed}
        onSpeed={engine.setSpeed}
        metronome={mix.metronome ?? false}
        metronomeLevel={mix.metronomeLevel ?? 0.4}
        onMetronome={(on) => setMix((value) => ({ ...value, metronome: on }))}
        onMetronomeLevel={(level) => setMix((value) => ({ ...value, metronomeLevel: level }))}
        onPlayPause={services.playGate.playPause}
        onStop={engine.stop}
        onRewind={engine.stop}
        currentPosition={engine.currentPosition}
        loopRange={loop}
        onLoopRange={(loop: LoopRange) => dispatch({ type: 'review/loop', loop })}
        onSource={(source) => dispatch({ type: 'review/source', source })}
        onLoop={onLoop}
      />
      <StudioDialogs />
    </div>
  );
}
