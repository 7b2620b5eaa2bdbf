// One chord's editor: the wheel and the chord types, its neighbours in the song, and split, join
// and remove. Every change leaves as a new chord list on the shown timeline.
import { useId, useState } from 'react';
import type { MusicalKey, SongChord } from '../domain/audio';
import {
  LONG_NAMES, QUALITIES, chordName, isQuality, isUnsure, joinWithNext, removeChord, romanNumeral, setChord, spelledKeyName,
  splitChord, type ChordQuality,
} from '../domain/song/chords';
import { timeText } from '../domain/song/markers';
import { Button, Modal } from '../ui';
import { ChordWheel, type WheelChord } from './ChordWheel';

function place(chord: { root: number; quality: string }, key: MusicalKey | null): string {
  if (key === null || key.scale === 'chromatic') return 'No key set';
  const numeral = romanNumeral(chord, key);
  return numeral === null ? `Outside ${spelledKeyName(key)}` : `${numeral} in ${spelledKeyName(key)}`;
}

function withNumeral(chord: { root: number; quality: string }, key: MusicalKey | null): string {
  const numeral = romanNumeral(chord, key);
  return numeral === null ? chordName(chord, key) : `${chordName(chord, key)} ${numeral}`;
}

export function ChordEditor({ chords, index, songKey, playhead, onChange, onDetect, onClose }: {
  /** On the shown timeline. */
  chords: readonly SongChord[];
  index: number;
  songKey: MusicalKey | null;
  playhead: () => number;
  onChange: (chords: SongChord[]) => void;
  /** Detection again, when it is available. */
  onDetect?: () => void;
  onClose: () => void;
}) {
  const chord = chords[index]!;
  const [value, setValue] = useState<WheelChord>({ root: chord.root, quality: isQuality(chord.quality) ? chord.quality : 'maj' });
  const titleId = useId();
  const typeName = useId();
  const yours = chord.confidence === undefined;
  const note = yours
    ? 'Set by you.'
    : isUnsure(chord)
      ? 'Detected, but the detector was unsure. Listen and correct it if needed.'
      : 'Detected from the instrumental.';
  const at = playhead();
  const canSplit = Number.isFinite(at) && at > chord.start + 0.05 && at < chord.end - 0.05;
  const previous = chords[index - 1];
  const next = chords[index + 1];
  const commit = (list: SongChord[]) => {
    onChange(list);
    onClose();
  };
  const save = () => commit(setChord(chords, index, value.root, value.quality));
  return (
    <Modal labelledBy={titleId} className="chord-editor studio-focus" onClose={onClose}>
      <form
        className="panel-body"
        onSubmit={(event) => {
          event.preventDefault();
          save();
        }}
      >
        <h2 id={titleId}>{`Chord at ${timeText(chord.start)}`}</h2>
        <p className="faint">{`${note} Harmony voices that follow the chords use it from ${timeText(chord.start)} to ${timeText(chord.end)}.`}</p>
        <div className="chord-editor-main">
          <ChordWheel value={value} was={chord} songKey={songKey} onChange={setValue} onSubmit={save} />
          <div className="chord-editor-preview" aria-live="polite">
            <strong className="chord-editor-name">{chordName(value, songKey)}</strong>
            <span>{place(value, songKey)}</span>
            <span className="faint">{`${yours ? 'Was' : 'Detected as'} ${chordName(chord, songKey)}`}</span>
          </div>
        </div>
        <fieldset className="chord-types">
          <legend>Type</legend>
          {QUALITIES.map((quality: ChordQuality) => (
            <label key={quality} className="check">
              <input
                type="radio"
                name={typeName}
                value={quality}
                checked={value.quality === quality}
                onChange={() => setValue({ ...value, quality })}
              />
              {`${chordName({ root: value.root, quality }, songKey)} ${LONG_NAMES[quality]}`}
            </label>
          ))}
        </fieldset>
        {previous === undefined && next === undefined ? null : (
          <div className="chord-neighbours">
            <span className="field-label">In the song</span>
            <ol className="chord-neighbour-list">
              {previous === undefined ? null : <li>{withNumeral(previous, songKey)}</li>}
              <li aria-current="true">
                <b>{withNumeral(value, songKey)}</b>
              </li>
              {next === undefined ? null : <li>{withNumeral(next, songKey)}</li>}
            </ol>
          </div>
        )}
        <div className="btn-row">
          <Button type="submit" variant="primary" data-dialog-focus>
            Save chord
          </Button>
          <Button
            disabled={!canSplit}
            title={canSplit ? `Split at ${timeText(at)}` : 'Move the playhead inside this chord to split it'}
            onClick={() => commit(splitChord(chords, index, at))}
          >
            Split at playhead
          </Button>
          <Button disabled={next === undefined} onClick={() => commit(joinWithNext(chords, index))}>
            Join with next
          </Button>
          <Button onClick={() => commit(removeChord(chords, index))}>Remove</Button>
          <Button onClick={onClose}>Cancel</Button>
        </div>
        {onDetect === undefined ? null : (
          <div className="btn-row">
            <span className="faint">Detecting again replaces every chord, including your corrections.</span>
            <Button
              onClick={() => {
                onClose();
                onDetect();
              }}
            >
              Detect all chords again
            </Button>
          </div>
        )}
      </form>
    </Modal>
  );
}
