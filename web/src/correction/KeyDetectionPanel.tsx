// The correction key: set, changed or cleared, with the ranked candidates from the vocal's
// analysis or, when an instrumental is loaded, from the instrumental.
import type { KeyCandidate, MusicalKey, PitchClass, Scale, TuningSettings } from '../domain/audio';
import { PITCH_CLASSES } from '../domain/audio';
import type { AnalysisView } from '../domain/session';
import { Alert, Button, Chip, ConfidenceBar, Disclosure, SelectField, Tip } from '../ui';

const SCALES: readonly Scale[] = ['major', 'minor', 'chromatic'];
/** Below this the first candidate is no clear key; a lead smaller than the second also is not. */
const CLEAR_CONFIDENCE = 0.5;
const CLEAR_LEAD = 0.15;

interface BackingKey {
  status: string;
  result: {
    candidates: KeyCandidate[];
    reliable: boolean;
    clearLead?: boolean;
    evidence?: { conflict: boolean; noteKey: string; chordKey: string | null };
    sections: unknown[];
    agreement: number;
  } | null;
  detect: () => void;
}

function keyName(key: MusicalKey): string {
  return `${key.tonic} ${key.scale}`;
}

export function keyCandidates(view: AnalysisView, backing?: BackingKey): KeyCandidate[] {
  if (backing !== undefined) return backing.result?.candidates ?? [];
  if (view.kind !== 'ready') return [];
  return view.analysis.keyCandidates.slice().sort((a, b) => b.confidence - a.confidence);
}

export function isAmbiguous(view: AnalysisView, candidates: readonly KeyCandidate[], backing?: BackingKey): boolean {
  if (backing !== undefined) {
    const result = backing.result;
    const favoured = result !== null && result.clearLead === true && result.evidence?.conflict === true;
    return (result === null || !result.reliable) && !favoured;
  }
  if (view.kind !== 'ready') return false;
  const [first, second] = candidates;
  if (first === undefined || first.confidence < CLEAR_CONFIDENCE) return true;
  return second !== undefined && first.confidence - second.confidence < CLEAR_LEAD;
}

/** The key after choosing a tonic ("auto" clears it); a new key starts in major. */
export function withTonic(settings: TuningSettings, tonic: string): TuningSettings {
  if (!(PITCH_CLASSES as readonly string[]).includes(tonic)) return { ...settings, keyOverride: null };
  return { ...settings, keyOverride: { tonic: tonic as PitchClass, scale: settings.keyOverride?.scale ?? 'major' } };
}

/**
 * The key after choosing a scale. "Unset" (or anything else) leaves the key as it is: only
 * major, minor and chromatic may ever reach the back end.
 */
export function withScale(settings: TuningSettings, scale: string): TuningSettings | null {
  const key = settings.keyOverride;
  if (key === null || !(SCALES as readonly string[]).includes(scale)) return null;
  return { ...settings, keyOverride: { tonic: key.tonic, scale: scale as Scale } };
}

export function KeyDetectionPanel({
  view, settings, enabled, keyEnabled = enabled, busy, onChange, onUseKey, backingKey,
}: {
  view: AnalysisView;
  settings: TuningSettings;
  enabled: boolean;
  keyEnabled?: boolean;
  busy: boolean;
  onChange: (settings: TuningSettings) => void;
  onUseKey: (candidate: KeyCandidate) => void;
  backingKey?: BackingKey;
}) {
  const candidates = keyCandidates(view, backingKey);
  const result = backingKey?.result ?? null;
  const favoured = result !== null && result.clearLead === true && result.evidence?.conflict === true;
  const ambiguous = isAmbiguous(view, candidates, backingKey);
  const detecting = view.kind === 'busy' || backingKey?.status === 'detecting';
  const first = candidates[0];
  let summary;
  if (detecting) summary = 'Detecting the key…';
  else if (view.kind === 'ready' && first !== undefined) {
    summary = favoured ? (
      `${keyName(first.key)} favoured`
    ) : (
      <>
        Detected {keyName(first.key)}{' '}
        {ambiguous ? <Chip tone="warn">Ambiguous</Chip> : <Chip tone="ok">Likely</Chip>}
      </>
    );
  } else summary = 'Key detection';
  const selectsOff = !keyEnabled || busy;
  const key = settings.keyOverride;
  return (
    <div className="key-detection">
      <div className="field-2">
        <SelectField
          id="key"
          label="Key"
          value={key?.tonic ?? 'auto'}
          disabled={selectsOff}
          options={[{ value: 'auto', label: 'No key set' }, ...PITCH_CLASSES.map((tonic) => ({ value: tonic, label: tonic }))]}
          onChange={(tonic) => onChange(withTonic(settings, tonic))}
        />
        <SelectField
          id="scale"
          label="Scale"
          value={key?.scale ?? 'auto'}
          disabled={selectsOff || key === null}
          options={[
            { value: 'auto', label: 'Unset' },
            { value: 'major', label: 'Major' },
            { value: 'minor', label: 'Minor' },
            { value: 'chromatic', label: 'Chromatic (nearest note)' },
          ]}
          onChange={(scale) => {
            const next = withScale(settings, scale);
            if (next !== null) onChange(next);
          }}
        />
      </div>
      <Disclosure summary={summary} className="track-more">
        <div className="btn-row">
          <span className="inspector-note">{backingKey ? 'From the instrumental' : 'From the vocal'}</span>
          <Tip label="About key detection">
            <p>
              With an instrumental, estimates combine note patterns, chord qualities and chord resolutions across four sections.
              Chords are analysed without assuming your selected key. Otherwise, estimates use sung notes. Scores measure fit, not
              probability. A clear lead with conflicting clues is shown as favoured; close or inconsistent results remain ambiguous.
            </p>
            <p>Use a candidate to set the correction key. Existing renders become out of date when that key changes.</p>
          </Tip>
          {backingKey ? (
            <Button variant="ghost" disabled={backingKey.status === 'detecting'} onClick={backingKey.detect}>
              Detect key
            </Button>
          ) : null}
        </div>
        {backingKey?.status === 'detecting' ? (
          <p className="inspector-note" role="status">
            Listening to the instrumental’s harmony…
          </p>
        ) : null}
        {backingKey?.status === 'error' ? (
          <Alert tone="danger">Could not analyse the instrumental. Try Detect key again.</Alert>
        ) : null}
        {result !== null && result.sections.length > 0 ? (
          <p className="inspector-note">
            {Math.round(result.agreement * result.sections.length)}/{result.sections.length} sections favour the leading key.
          </p>
        ) : null}
        {result?.evidence?.conflict ? (
          <p className="inspector-note">
            Some conflicting evidence: note patterns favour {result.evidence.noteKey}; chords favour {result.evidence.chordKey}.
          </p>
        ) : null}
        {view.kind === 'empty' ? (
          <p className="inspector-note">
            {view.reason === 'no-recording' ? 'Key candidates appear after analysis.' : 'Analyse to rank likely keys.'}
          </p>
        ) : null}
        {view.kind === 'busy' ? (
          <p className="inspector-note" role="status">
            Ranking possible keys…
          </p>
        ) : null}
        {view.kind === 'error' ? (
          <Alert tone="danger" title={view.title}>
            {view.detail}
          </Alert>
        ) : null}
        {view.kind === 'ready' ? (
          <>
            {ambiguous && candidates.length > 0 ? (
              <Alert tone="warn" title="No clear key">
                {backingKey
                  ? 'The instrumental supports several keys. Compare the candidates before applying.'
                  : 'Pick one if you know the song, or leave it unset.'}
              </Alert>
            ) : null}
            {candidates.length === 0 ? (
              <p className="inspector-note">
                {backingKey?.status === 'detecting' ? 'Analysing backing…' : 'Not enough tonal evidence for a key.'}
              </p>
            ) : (
              <ul className="key-candidates" aria-label="Key candidates">
                {candidates.map((candidate, index) => (
                  <li key={keyName(candidate.key)} data-top={String(index === 0 && !ambiguous)}>
                    <span>{keyName(candidate.key)}</span>
                    <Button variant="ghost" disabled={!enabled} onClick={() => onUseKey(candidate)}>
                      Use
                    </Button>
                    <ConfidenceBar
                      value={candidate.confidence}
                      label={`${keyName(candidate.key)} ${backingKey ? 'combined fit' : 'scale fit'}`}
                    />
                  </li>
                ))}
              </ul>
            )}
          </>
        ) : null}
      </Disclosure>
    </div>
  );
}
