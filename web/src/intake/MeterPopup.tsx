// The song meter, one bar's own length and where bar one starts: ruler and click only.
import { useState } from 'react';
import {
  MAX_BAR_OFFSET, MAX_SHORT_BARS, barAtTime, meterDescription, quartersPerBar, sameMeter, shortBarsFitting,
  type BarGrid, type ShortBar, type SongMeter,
} from '../domain/barGrid';
import { Button, SelectField } from '../ui';

const NUMERATORS = Array.from({ length: 32 }, (_, i) => ({ value: String(i + 1), label: String(i + 1) }));
const DENOMINATORS = [1, 2, 4, 8, 16, 32].map((d) => ({ value: String(d), label: String(d) }));

function MeterFields({ id, meter, onChange }: { id: string; meter: SongMeter; onChange: (meter: SongMeter) => void }) {
  return (
    <div className="btn-row">
      <SelectField id={`${id}-num`} label="Beats" value={String(meter.numerator)} options={NUMERATORS}
        onChange={(value) => onChange({ ...meter, numerator: Number(value) })} />
      <SelectField id={`${id}-den`} label="Note value" value={String(meter.denominator)} options={DENOMINATORS}
        onChange={(value) => onChange({ ...meter, denominator: Number(value) })} />
    </div>
  );
}

export function MeterPopup({
  meter, shortBars, bpm, origin, currentPosition, barOffsetBeats, onBarOffset, onChange,
}: {
  meter: SongMeter;
  shortBars: readonly ShortBar[];
  bpm: number | null;
  origin: number | null;
  currentPosition: () => number;
  barOffsetBeats: number;
  onBarOffset: (beats: number) => void;
  onChange: (grid: BarGrid) => void;
}) {
  const [open, setOpen] = useState(false);
  const [songCopy, setSongCopy] = useState(meter);
  const [barCopy, setBarCopy] = useState(meter);
  const [barNumber, setBarNumber] = useState(1);
  const text = `${meter.numerator}/${meter.denominator}`;
  const grid: BarGrid = { meter, shortBars };
  const openPopup = () => {
    const bar = bpm !== null && origin !== null ? barAtTime(grid, bpm, origin, currentPosition()) : null;
    setSongCopy(meter);
    setBarNumber(bar?.bar ?? 1);
    setBarCopy(bar?.meter ?? meter);
    setOpen(true);
  };
  const kept = shortBarsFitting(shortBars, songCopy);
  const dropped = shortBars.length - kept.length;
  const current = shortBars.find((short) => short.bar === barNumber);
  const shorter = quartersPerBar(barCopy) < quartersPerBar(meter) - 1e-9;
  const room = current !== undefined || shortBars.length < MAX_SHORT_BARS;
  const canSet = barNumber > 0 && shorter && room && (current === undefined || !sameMeter(current, barCopy));
  return (
    <div className="meter-popup">
      <Button aria-label={`Meter ${text}`} title={`Meter ${text}, bar length and pickup`} aria-expanded={open} onClick={() => (open ? setOpen(false) : openPopup())}>
        {text}
      </Button>
      {open ? (
        <div className="panel meter-panel" role="dialog" aria-label="Meter">
          <div className="panel-body">
            <h3>Song meter</h3>
            <MeterFields id="song-meter" meter={songCopy} onChange={setSongCopy} />
            <p className="faint">{meterDescription(songCopy)}</p>
            {dropped > 0 ? (
              <p role="status">{`Applying resets ${dropped} short ${dropped === 1 ? 'bar' : 'bars'} that no longer ${dropped === 1 ? 'fits' : 'fit'}.`}</p>
            ) : null}
            <Button variant="primary" disabled={sameMeter(songCopy, meter)} onClick={() => onChange({ meter: songCopy, shortBars: kept })}>
              Apply meter
            </Button>
            {barNumber < 0 ? (
              <>
                <h3>Pickup before bar 1</h3>
                <p className="faint">Move bar 1 below to adjust the pickup.</p>
              </>
            ) : (
              <>
                <h3>{`Bar ${barNumber} length`}</h3>
                <MeterFields id="bar-meter" meter={barCopy} onChange={setBarCopy} />
                <div className="btn-row">
                  <Button disabled={!canSet} onClick={() => onChange({ meter, shortBars: [...shortBars.filter((s) => s.bar !== barNumber), { bar: barNumber, ...barCopy }].sort((a, b) => a.bar - b.bar) })}>
                    Set short bar
                  </Button>
                  <Button disabled={current === undefined} onClick={() => {
                    setBarCopy(meter);
                    onChange({ meter, shortBars: shortBars.filter((s) => s.bar !== barNumber) });
                  }}>
                    Full bar
                  </Button>
                </div>
                <p className="faint">{room ? 'Only this bar changes. Following barlines move to match.' : 'Short-bar limit reached. Restore another bar before adding one.'}</p>
              </>
            )}
            <div className="btn-row">
              <span className="mono" role="status" aria-label="Bar 1 start">{`Bar 1: ${(origin ?? 0).toFixed(2)} s`}</span>
              <Button aria-label="Start bar one a beat earlier" title="Start bar one a quarter note earlier" disabled={barOffsetBeats <= -MAX_BAR_OFFSET} onClick={() => onBarOffset(barOffsetBeats - 1)}>
                ←
              </Button>
              <Button aria-label="Start bar one a beat later" title="Start bar one a quarter note later" disabled={barOffsetBeats >= MAX_BAR_OFFSET} onClick={() => onBarOffset(barOffsetBeats + 1)}>
                →
              </Button>
            </div>
            <p className="faint">
              {`♩ = ${bpm ?? '–'} BPM. Ruler and click only; audio and tuning stay in place.`}
              {shortBars.length > 0 ? ` ${shortBars.length} shortened ${shortBars.length === 1 ? 'bar' : 'bars'}.` : ''}
            </p>
          </div>
        </div>
      ) : null}
    </div>
  );
}
