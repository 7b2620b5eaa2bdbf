// The roll's plot alone, for roll_plot.mjs: a synthetic 600 s line of 2,000 notes with its
// original and corrected pitch, panned by the bench through window.rollPan.
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import type { PitchAnalysis, PitchFrame, SungNote } from '../../../web/src/domain/audio';
import { PitchLane } from '../../../web/src/correction/roll/PitchLane';
import { noteVisuals } from '../../../web/src/correction/roll/lanes';
import { rulerTicks } from '../../../web/src/correction/roll/view';
import '../../../web/src/styles/roll.css';

const SECONDS = 600;
const NOTE_SECONDS = 0.3;
const HOP = 0.02;
const LINE = [57, 59, 60, 62, 64, 65, 67, 65, 64, 62, 60, 59];

function line(corrected: boolean): PitchFrame[] {
  const frames: PitchFrame[] = [];
  for (let i = 0; i * HOP < SECONDS; i += 1) {
    const t = i * HOP;
    const note = Math.floor(t / NOTE_SECONDS);
    const within = (t % NOTE_SECONDS) / NOTE_SECONDS;
    const midi = LINE[note % LINE.length]! + (corrected ? 0 : 0.2) + 0.3 * Math.sin(2 * Math.PI * 5.5 * t) * (corrected ? 0.5 : 1);
    const voiced = within > 0.05 && within < 0.95;
    frames.push({ timeSeconds: t, frequencyHz: voiced ? 440 * 2 ** ((midi - 69) / 12) : null, confidence: voiced ? 0.9 : 0.1 });
  }
  return frames;
}

const notes: SungNote[] = Array.from({ length: Math.round(SECONDS / NOTE_SECONDS) }, (_, n) => ({
  id: `n${n}`,
  startSeconds: n * NOTE_SECONDS + 0.015,
  endSeconds: (n + 1) * NOTE_SECONDS - 0.015,
  measuredMidi: LINE[n % LINE.length]! + 0.2,
  suggestedMidi: LINE[n % LINE.length]!,
  confidence: 0.9,
}));
const analysis: PitchAnalysis = { analysisId: 'a', assetId: 'v', frames: line(false), notes, keyCandidates: [], warnings: [] };
const corrected = line(true);
const measured = new Map(notes.map((note) => [note.id, { ...note, measuredMidi: note.suggestedMidi! }]));
const visuals = noteVisuals(notes, measured, [], undefined, undefined, [], true, true);
const pitch = { low: 54, high: 70 };
const NONE: never[] = [];

declare global {
  interface Window {
    rollPan: (seconds: number) => number;
    rollSpan: (span: number) => void;
  }
}

function Plot() {
  const [view, setView] = useState({ start: 0, span: 30 });
  window.rollPan = (seconds) => {
    let start = 0;
    flushSync(() =>
      setView((current) => {
        start = Math.min(SECONDS - current.span, Math.max(0, current.start + seconds));
        return { ...current, start };
      }),
    );
    return start;
  };
  window.rollSpan = (span) => flushSync(() => setView({ start: 0, span }));
  const ticks = rulerTicks(view.start, view.span, 'time', 120, 0, { meter: { numerator: 4, denominator: 4 }, shortBars: [] }, 1150);
  return (
    <div className="roll-timeline" style={{ position: 'absolute', left: 0, top: 0, width: 1150, height: 520 }}>
      <div className="roll-plot" style={{ position: 'absolute', inset: 0 }}>
        <PitchLane
          analysis={analysis}
          duration={SECONDS}
          pitch={pitch}
          viewStart={view.start}
          span={view.span}
          correctedFrames={corrected}
          editedFrames={NONE}
          showOriginal
          showCorrected
          musicalKey={null}
          noteAttacks={undefined}
          loopRange={null}
          selectedIds={NONE}
          ticks={ticks}
          barBands={NONE}
          visuals={visuals}
          editable
          plotWidth={1150}
        />
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Plot />);
