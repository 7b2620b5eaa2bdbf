// The harmony voices as a plain list in the tracks workspace: one panel per voice, then the
// panel that adds and imports voices.
import type { MusicalKey, SongMarker } from '../domain/audio';
import type { HarmonyTrack } from '../domain/harmony';
import { HarmoniesPanel } from './HarmoniesPanel';
import { HarmonyTrackPanel, type RvcSetup } from './HarmonyTrackPanel';
import type { HarmonyVoice } from './harmonyVoices';

// No voice-conversion connection exists on the page yet, so the voice choice stays on Native.
const NOT_CONNECTED: RvcSetup = { model: null };

export interface HarmonyListProps {
  tracks: readonly HarmonyTrack[];
  voices: readonly HarmonyVoice[];
  markers: readonly SongMarker[];
  songKey: MusicalKey | null;
  available: boolean;
  ready: boolean;
  chordCount: number;
  importError: string | null;
  onAdd: (steps: number) => void;
  onChange: (id: string, patch: Partial<HarmonyTrack> | null) => void;
  onImport?: () => void;
  onImportPath?: () => void;
}

export function HarmonyList({
  tracks, voices, markers, songKey, available, ready, chordCount, importError, onAdd, onChange, onImport, onImportPath,
}: HarmonyListProps) {
  return (
    <div className="harmony-list">
      {tracks.length === 0 ? null : (
        <ul className="harmony-tracks" aria-label="Harmony voices">
          {tracks.map((track) => (
            <li key={track.id}>
              <HarmonyTrackPanel
                track={track}
                voice={voices.find((voice) => voice.id === track.id) ?? null}
                markers={markers}
                chordCount={chordCount}
                rvcSetup={NOT_CONNECTED}
                disabled={!available}
                onChange={onChange}
              />
            </li>
          ))}
        </ul>
      )}
      <HarmoniesPanel
        count={tracks.length}
        songKey={songKey}
        available={available}
        ready={ready}
        onAdd={onAdd}
        chordCount={chordCount}
        onImport={onImport}
        onImportPath={onImportPath}
        importError={importError}
      />
    </div>
  );
}
