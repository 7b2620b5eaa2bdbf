// The song's meter above the piano roll, and its markers and chords for the roll's shown span.
import type { MusicalKey, SongMarker, TuningSettings } from '../domain/audio';
import type { BarGrid } from '../domain/barGrid';
import { ChordsLane } from './ChordsLane';
import { MarkerBar } from './MarkerBar';
import { MeterPopup } from './MeterPopup';
import type { SongView } from './songState';

/** The meter popup, over the whole song. */
export function SongStrip({ song, currentPosition, onGrid }: {
  song: SongView;
  currentPosition: () => number;
  onGrid: (grid: BarGrid) => void;
}) {
  return (
    <div className="song-strip btn-row">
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
  );
}

/** Marker flags and chord blocks over the span the roll shows. */
export function SongLanes({
  song, start, span, duration, settings, songKey, enabled, showChords, currentPosition, onSeek, onMarkers, toolbarHost = null,
}: {
  song: SongView;
  start: number;
  span: number;
  duration: number;
  settings: TuningSettings;
  songKey: MusicalKey | null;
  enabled: boolean;
  showChords: boolean;
  currentPosition: () => number;
  onSeek: (seconds: number) => void;
  onMarkers: (markers: SongMarker[]) => void;
  /** Where the Markers menu goes: the roll's toolbar. */
  toolbarHost?: HTMLElement | null;
}) {
  return (
    <>
      <MarkerBar
        toolbarHost={toolbarHost}
        markers={settings.markers ?? []}
        duration={duration}
        start={start}
        span={span}
        enabled={enabled}
        currentPosition={currentPosition}
        onChange={onMarkers}
        onSeek={onSeek}
      />
      {showChords ? (
        <ChordsLane
          chords={song.shownChords}
          start={start}
          span={span}
          songKey={songKey}
          status={song.chordsStatus}
          enabled={enabled}
          playhead={currentPosition}
          onChange={song.changeChords}
          onDetect={song.canDetectChords ? song.detectChords : undefined}
          onQuantise={song.quantise}
          beat={song.beat}
        />
      ) : null}
    </>
  );
}
