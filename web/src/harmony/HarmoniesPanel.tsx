// Below the harmony rows: add a voice at an interval, import harmony audio, and the state of the
// song's chords that voices can follow.
import { useId, useState } from 'react';
import type { MusicalKey } from '../domain/audio';
import { HARMONY_PRESETS, MAX_HARMONY_TRACKS } from '../domain/harmony';
import { Alert, Button, Chip, SelectField, Tip } from '../ui';
import { RvcConnectPanel } from '../voice/RvcConnectPanel';
import type { RvcSetup } from '../voice/rvcSetup';

type ChordStatus = 'idle' | 'detecting' | 'error';

export interface HarmoniesPanelProps {
  count: number;
  songKey: MusicalKey | null;
  /** The desktop app, a recording loaded and no harmony import running. */
  available: boolean;
  /** A correction render exists. */
  ready: boolean;
  onAdd: (steps: number) => void;
  chordCount?: number;
  chordStatus?: ChordStatus;
  hasBacking?: boolean;
  onDetectChords?: () => void;
  /** Detection can start: both recordings are decoded and the song has a beat grid. */
  detectReady?: boolean;
  onImport?: () => void;
  onImportPath?: () => void;
  importError: string | null;
  /** The voice-conversion connection; without it the panel offers none. */
  rvcSetup?: RvcSetup;
  /** Connecting is possible (inside the shell, no file operation running). */
  rvcAvailable?: boolean;
}

function chordLine(status: ChordStatus, count: number, hasBacking: boolean): string {
  if (status === 'detecting') return 'Detecting the chords from the instrumental…';
  if (status === 'error') return 'Chord detection failed.';
  if (count > 0) return `${count} chords`;
  return hasBacking ? 'No chords yet.' : 'Needs an instrumental';
}

export function HarmoniesPanel({
  count, songKey, available, ready, onAdd, chordCount = 0, chordStatus = 'idle', hasBacking = false,
  onDetectChords, detectReady = true, onImport, onImportPath, importError, rvcSetup, rvcAvailable = false,
}: HarmoniesPanelProps) {
  const [steps, setSteps] = useState(2);
  const selectId = useId();
  const full = count >= MAX_HARMONY_TRACKS;
  const keyText = songKey !== null && songKey.scale !== 'chromatic' ? ` in ${songKey.tonic} ${songKey.scale}` : '';
  return (
    <section className="harmonies-panel" aria-label="Harmonies">
      <div className="harmonies-title">
        <span className="harmony-swatch" aria-hidden="true" />
        <h3>Harmonies</h3>
        <Tip label="About harmonies">
          <p>
            Voices made from your corrected lead{keyText}, each singing the lead's notes at a scale interval, or
            imported from audio files. All of them join the vocal chain with the lead.
          </p>
          <p>
            The song's chords show under the ruler; click one to correct it. Imported harmonies are sung or generated
            files, exported from the start of the song.
          </p>
        </Tip>
        {count > 0 ? <Chip>{`${count} ${count === 1 ? 'voice' : 'voices'}`}</Chip> : null}
      </div>
      {!available ? (
        <p className="control-hint">Harmonies are rendered by the desktop app.</p>
      ) : !ready ? (
        <p className="control-hint">Harmonies follow the corrected lead. They render once correction has run.</p>
      ) : null}
      <div className="harmony-chords">
        <span>{chordLine(chordStatus, chordCount, hasBacking)}</span>
        <Tip label="About harmony chords">
          Chords are detected from the instrumental. Add one in Tracks, then detect its chords here. Check or correct them
          in the piano roll; harmony voices can follow them.
        </Tip>
        {hasBacking && chordStatus !== 'detecting' && onDetectChords !== undefined ? (
          <Button disabled={!detectReady} onClick={onDetectChords}>
            {chordCount > 0 ? 'Detect again' : 'Detect chords'}
          </Button>
        ) : null}
      </div>
      <div className="harmony-add btn-row">
        <SelectField
          id={selectId}
          label="New voice"
          value={String(steps)}
          disabled={!available}
          options={HARMONY_PRESETS.map((preset) => ({ value: String(preset.steps), label: preset.label }))}
          onChange={(value) => setSteps(Number(value))}
        />
        <Button variant="primary" disabled={!available || full} onClick={() => onAdd(steps)}>
          Add harmony
        </Button>
      </div>
      {onImport === undefined && onImportPath === undefined ? null : (
        <div className="harmony-import btn-row">
          {onImport === undefined ? null : (
            <Button icon="import" disabled={!available || full} onClick={onImport}>
              Import audio…
            </Button>
          )}
          {onImportPath === undefined ? null : (
            <Button disabled={!available || full} aria-label="Import harmony audio by path" onClick={onImportPath}>
              By path…
            </Button>
          )}
        </div>
      )}
      {importError === null ? null : (
        <Alert tone="danger" title="Harmony import">
          {importError}
        </Alert>
      )}
      {rvcSetup === undefined ? null : (
        <div className="harmony-rvc btn-row">
          <RvcConnectPanel setup={rvcSetup} available={rvcAvailable} />
        </div>
      )}
    </section>
  );
}
