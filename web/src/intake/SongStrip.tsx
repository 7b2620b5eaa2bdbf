// Markers, meter and chords over the whole song, above the piano roll.
import type { MusicalKey, SongMarker, TuningSettings } from '../domain/audio';
import type { BarGrid } from '../domain/barGrid';
import { ChordsLane } from './ChordsLane';
import { MarkerBar } from './MarkerBar';
import { MeterPopup } from './MeterPopup';
import type { useSongState } from './songState';

export function SongStrip({
  song, duration, settings, songKey, enabled, showChords, currentPosition, onSeek, onMarkers, onGrid,
}: {
  song: ReturnType<typeof useSongState>;
  duration: number;
  settings: TuningSettings;
  songKey: MusicalKey | null;
  enabled: boolean;
  showChords: boolean;
  currentPosition: () => number;
  onSeek: (seconds: number) => void;
  onMarkers: (markers: SongMarker[]) => void;
  onGrid: (grid: BarGrid) => void;
}) {
  const span = Math.max(duration, 0.001);
  return (
    <div className="song-strip">
      <div className="btn-row">
        <MeterPopup
          meter={song.grid.meter}
          shortBars={song.grid.shortBars}
          bpm={song.tempo?.bpm ?? null}
          origin={song.origin}
          currentPosition={currentPosition}
          barOffsetBeats={song.barOffset}
          onBarOffset={song.setBarOffset}
          onChange={onGrid}
        />
      </div>
      <MarkerBar
        markers={settings.markers ?? []}
        duration={duration}
        start={0}
        span={span}
        enabled={enabled}
        currentPosition={currentPosition}
        onChange={onMarkers}
        onSeek={onSeek}
      />
      {showChords ? (
        <ChordsLane
          chords={song.shownChords}
          start={0}
          span={span}
          songKey={songKey}
          status={song.chordsStatus}
          enabled={song.tempo !== null && song.backing !== null}
          onDetect={song.detectChords}
        />
      ) : null}
    </div>
  );
}
