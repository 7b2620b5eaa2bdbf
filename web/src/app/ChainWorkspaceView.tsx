// The Chain workspace over the live mix, read from the studio's context.
import { ChainScreen } from './chainScreen';
import { usePluginWindows } from '../chain/pluginWindows';
import { harmonyLabel } from '../domain/harmony';
import { chainTracks } from '../domain/frame';
import {
  selectAudibility,
  selectBacking,
  selectChainRequest,
  selectHarmonyTracks,
  selectHarmonyVoices,
  selectInShell,
  selectLeadRecording,
  selectMarkers,
  selectMix,
  selectPlaybackSource,
  selectSingers,
  useSelector,
  useSongSetters,
} from '../store';
import { useEngine, useStudioContext } from './studioContext';


/** The Chain workspace over the live mix. */
export function ChainWorkspaceView() {
  const mix = useSelector(selectMix);
  const recording = useSelector(selectLeadRecording);
  const singerTracks = useSelector(selectSingers);
  const chainRequest = useSelector(selectChainRequest);
  const { setMix } = useSongSetters();
  const inShell = useSelector(selectInShell);
  const backing = useSelector(selectBacking);
  const playbackSource = useSelector(selectPlaybackSource);
  const harmonies = useSelector(selectHarmonyTracks);
  const markers = useSelector(selectMarkers);
  const harmonyVoices = useSelector(selectHarmonyVoices);
  const audibility = useSelector(selectAudibility);
  const { pluginWindows: windowService } = useStudioContext();
  const engine = useEngine();
  const pluginWindows = usePluginWindows(windowService, engine);
return (
    <ChainScreen
      requestedTrack={chainRequest}
      mix={mix}
      setMix={setMix}
      markers={markers}
      inShell={inShell}
      playback={engine}
      windows={pluginWindows}
      facts={chainTracks({
        playing: engine.playing,
        source: playbackSource,
        recordingName: recording?.fileName ?? null,
        backingName: backing?.fileName ?? null,
        harmonies: harmonies.length,
        harmoniesFlowing: harmonies.some((track, index) => !track.mute && harmonyVoices[index]?.status === 'ready'),
        singers: singerTracks.map((track) => ({ id: track.id, name: track.name, inMix: audibility.voices[track.id] === true })),
        harmonyTracks: harmonies.map((track, index) => ({
          id: track.id,
          name: track.name === '' ? harmonyLabel(track.steps) : track.name,
          origin: track.source?.fileName ?? harmonyLabel(track.steps),
          pan: track.pan,
          levelDb: track.levelDb,
          flowing: !track.mute && harmonyVoices[index]?.status === 'ready',
        })),
      })}
    />
  );
}
