// One harmony's voice-conversion status: a state dot and a popover with the details and the
// voice choice.
import { choiceMatches, rvcStatusText, rvcVoiceState, type RvcVoiceInput } from '../domain/voice/voiceStatus';
import type { HarmonyRenderStats, RvcProgress, RvcStatus } from '../shell/records';
import { Button } from '../ui';
import { RvcInfoPopover } from './RvcInfoPopover';
import type { RvcSetup } from './rvcSetup';

/** What this component reads of a harmony. */
interface RvcTrack {
  name?: string;
  rvc?: RvcStatus;
}

/** What this component reads of a harmony's voice view. */
export interface RvcVoiceView {
  rvcStatus?: 'ready' | 'rendering' | 'error';
  rvcError?: string;
  rvcProgress?: RvcProgress;
  /** An earlier voice plays while the changed one converts. */
  updating?: boolean;
  /** The native voice still waits for the corrected lead. */
  waiting?: boolean;
  /** The voice has samples to play. */
  hasSamples?: boolean;
  stats?: HarmonyRenderStats;
}

const MISMATCH = 'The saved voice does not match the connected model. Connect its original folder, or choose the connected voice below.';

function progressText(progress: RvcProgress | undefined): string | null {
  if (progress === undefined) return null;
  if (progress.cacheHit === true) return 'RVC audio restored from disk. No conversion needed.';
  return `${progress.done} of ${progress.total} regions ready · ${progress.reused} reused · ${progress.rendered} converted.`;
}

function statsText(stats: HarmonyRenderStats | undefined): string | null {
  if (stats === undefined) return null;
  if (stats.cacheHit) return 'Harmony audio restored from disk. No rendering needed.';
  return `Harmony preparation: ${stats.reusedSections} of ${stats.sections} regions reused · ${stats.processedSeconds.toFixed(1)} seconds processed.`;
}

export function RvcVoiceStatus({
  track,
  voice,
  setup,
  onChange,
}: {
  track: RvcTrack;
  voice: RvcVoiceView;
  setup?: RvcSetup;
  onChange: (change: { rvc?: RvcStatus | undefined }) => void;
}) {
  const input: RvcVoiceInput = {
    choice: track.rvc,
    connected: setup?.model ?? null,
    modelLoading: setup?.loading ?? false,
    modelError: setup?.error ?? null,
    rvcStatus: voice.rvcStatus,
    rvcError: voice.rvcError,
    updating: voice.updating,
    nativeWaiting: voice.waiting,
  };
  const state = rvcVoiceState(input);
  const text = rvcStatusText(input);
  const matches = choiceMatches(input);
  const modelName = track.rvc?.modelName ?? setup?.model?.modelName ?? 'No model connected';
  const progress = progressText(voice.rvcProgress);
  const stats = statsText(voice.stats);
  return (
    <RvcInfoPopover label={`RVC information for ${track.name || 'harmony'}: ${text}`} state={state}>
      <p>
        <strong>{text}</strong>
      </p>
      <p>{`Model: ${modelName}.`}</p>
      {setup?.error ? (
        <p className="rvc-problem" role="alert">
          {setup.error}
        </p>
      ) : null}
      {voice.rvcError !== undefined ? (
        <p className="rvc-problem" role="alert">
          {voice.rvcError}
        </p>
      ) : track.rvc !== undefined && !matches && !(setup?.loading ?? false) ? (
        <p className="rvc-problem" role="alert">
          {MISMATCH}
        </p>
      ) : null}
      {progress !== null ? <p>{progress}</p> : null}
      {stats !== null ? <p>{stats}</p> : null}
      <p>
        Finished audio is cached on this computer. Reopening reads matching audio into memory; changes to the voice or
        audio may need processing.
      </p>
      {state === 'error' && voice.hasSamples === true ? (
        <p>The native harmony remains available for listening. Export waits for the selected RVC voice.</p>
      ) : null}
      <div className="btn-row">
        {setup !== undefined ? (
          <Button icon="folder" disabled={setup.loading} onClick={() => void setup.connect()}>
            Connect RVC folder…
          </Button>
        ) : null}
        {setup?.model != null && !matches ? (
          <Button onClick={() => onChange({ rvc: setup.model ?? undefined })}>Use connected voice</Button>
        ) : null}
        {track.rvc !== undefined ? <Button onClick={() => onChange({ rvc: undefined })}>Use native voice</Button> : null}
      </div>
    </RvcInfoPopover>
  );
}
