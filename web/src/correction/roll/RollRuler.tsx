// The roll's rulers: time or bars and beats across the top, with the song markers' flags, and the
// piano keys down the side naming each lane and its degree in the key, where the name can be read.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { MusicalKey, SongMarker } from '../../domain/audio';
import { isBlackKey, noteName } from '../../domain/format';
import { timePercent } from '../../domain/timeAxis';
import type { MarkerPreview } from '../../song/markerDrag';
import { PianoMarkers } from '../../song/PianoMarkers';
import { cx } from '../../ui/classNames';
import { namedLanes } from './laneNames';
import { inScale, scaleDegree, scaleSyllable } from './lanes';
import type { PlotHandlers } from './plot';
import { laneList, type PitchView, type RulerTick, type TimeView } from './view';

interface TimeRulerProps {
  ticks: readonly RulerTick[];
  timeView: TimeView;
  duration: number | null;
  /** A press on the ruler seeks or draws a range, as on empty plot. */
  pointer: Pick<PlotHandlers, 'onPointerDown' | 'onPointerMove' | 'onPointerUp' | 'onPointerCancel'>;
  markers: readonly SongMarker[] | undefined;
  onMarkers: ((markers: SongMarker[]) => void) | undefined;
  markerPreview: MarkerPreview | null;
  onMarkerPreview: (preview: MarkerPreview | null) => void;
  seek: (seconds: number) => void;
}

export function TimeRuler({ ticks, timeView, duration, pointer, markers, onMarkers, markerPreview, onMarkerPreview, seek }: TimeRulerProps) {
  return (
    <div
      className="roll-ruler"
      onPointerDown={pointer.onPointerDown}
      onPointerMove={pointer.onPointerMove}
      onPointerUp={pointer.onPointerUp}
      onPointerCancel={pointer.onPointerCancel}
      onLostPointerCapture={pointer.onPointerCancel}
    >
      {ticks.map((tick) => (
        <span
          key={tick.seconds}
          className="ruler-tick"
          data-bar={tick.major ? 'true' : undefined}
          data-subdivision={tick.subdivision ? 'true' : undefined}
          title={tick.title}
          style={{ left: timePercent(tick.seconds, timeView.start, timeView.span) }}
        >
          {tick.label}
        </span>
      ))}
      {markers === undefined || duration === null ? null : (
        <PianoMarkers
          markers={markers}
          start={timeView.start}
          span={timeView.span}
          duration={duration}
          enabled={onMarkers !== undefined}
          preview={markerPreview}
          onPreview={onMarkerPreview}
          onChange={(next) => onMarkers?.(next)}
          onSeek={(seconds) => seek(seconds)}
        />
      )}
    </div>
  );
}

/** The label column's height in CSS pixels, 0 until it has been laid out. */
function useColumnHeight(column: RefObject<HTMLDivElement | null>): number {
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const element = column.current;
    if (element === null) return undefined;
    const measure = () => setHeight(element.getBoundingClientRect().height);
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [column]);
  return height;
}

export function LaneLabels({ pitch, musicalKey: key }: { pitch: PitchView; musicalKey: MusicalKey | null }) {
  const column = useRef<HTMLDivElement>(null);
  const named = namedLanes(pitch, useColumnHeight(column), key);
  const lanes = pitch.high - pitch.low + 1;
  return (
    <div className="roll-lane-labels" ref={column} aria-hidden="true">
      {laneList(pitch).map((m) => {
        const degree = scaleDegree(m, key);
        const syllable = degree === null || key === null ? '' : scaleSyllable(degree, key);
        const name = noteName(m);
        const written = named.has(m);
        return (
          <div
            key={m}
            className={cx('roll-lane-label', written && 'is-named')}
            data-degree={degree ?? undefined}
            data-in-scale={inScale(m, key) ?? undefined}
            data-black={isBlackKey(m) ? 'true' : undefined}
            data-octave={((m % 12) + 12) % 12 === 0 ? 'true' : undefined}
            title={syllable === '' ? name : `${syllable} · ${name}`}
            style={{ top: `${((pitch.high - m) / lanes) * 100}%`, height: `${100 / lanes}%` }}
          >
            {written && syllable !== '' ? <span className="roll-lane-text roll-solfege">{syllable}</span> : null}
            {written ? <span className="roll-lane-text">{name}</span> : null}
          </div>
        );
      })}
    </div>
  );
}
