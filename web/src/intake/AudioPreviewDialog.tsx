// Listen before importing: the file is read by the back end, decoded by the page, drawn and
// played here; only then can it become the lead (a WAV) or the instrumental.
import { useEffect, useId, useRef, useState } from 'react';
import { failureMessage } from '../domain/audio';
import { DesktopService } from '../shell';
import { bytesForWebview, decodeInWebview } from '../song/webviewDecode';
import { Alert, Button, Chip, Modal, ProgressBar } from '../ui';
import {
  NOT_DECODED, NOT_IN_TIME, NOT_PREVIEWABLE, PLAYBACK_REFUSED, PLAYBACK_STOPPED,
  drawingScale, fileNameOf, mediaTypeOf, previewClock, previewProblem, waveformColumns, type Column,
} from './previewAudio';

const LANE = 110;
const WIDTH = 1200;

interface Loaded {
  url: string;
  duration: number;
  columns: Column[][];
  scale: number;
}

class Closed extends Error {}

function waitForMetadata(element: HTMLAudioElement, closed: () => boolean): Promise<number> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(NOT_IN_TIME)), 15_000);
    const poll = setInterval(() => {
      if (!closed()) return;
      clearTimeout(timer);
      clearInterval(poll);
      reject(new Closed('Preview cancelled.'));
    }, 100);
    element.onloadedmetadata = () => {
      clearTimeout(timer);
      clearInterval(poll);
      resolve(element.duration);
    };
    element.onerror = () => {
      clearTimeout(timer);
      clearInterval(poll);
      reject(new Error(NOT_PREVIEWABLE));
    };
  });
}

/** How a preview is read and decoded; replaced in tests that run without audio decoding. */
export const PreviewLoader = { load: loadPreview };

async function loadPreview(path: string, closed: () => boolean, element: HTMLAudioElement, onUrl: (url: string) => void): Promise<Loaded> {
  const read = await DesktopService.previewAudio({ sourcePath: path });
  if (closed()) throw new Closed();
  // The webview neither plays nor decodes some WAV forms the back end takes as they are written
  // (fewer valid bits than their containers): such a file is heard and drawn from its samples.
  const bytes = await bytesForWebview(read, true);
  if (closed()) throw new Closed();
  return previewOf(bytes, path, closed, element, onUrl);
}

async function previewOf(
  bytes: Uint8Array, path: string, closed: () => boolean, element: HTMLAudioElement, onUrl: (url: string) => void,
): Promise<Loaded> {
  const url = URL.createObjectURL(new Blob([bytes.slice().buffer], { type: mediaTypeOf(path) }));
  onUrl(url);
  element.preload = 'metadata';
  element.src = url;
  const duration = await waitForMetadata(element, closed);
  const early = previewProblem(duration);
  if (early !== null) throw new Error(early);
  const Context = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (Context === undefined) throw new Error(NOT_DECODED);
  let context: AudioContext;
  try {
    context = new Context();
  } catch {
    // A webview that cannot open an audio context cannot decode the waveform either.
    throw new Error(NOT_DECODED);
  }
  try {
    let buffer: AudioBuffer;
    try {
      buffer = await decodeInWebview(context, bytes);
    } catch {
      throw new Error(NOT_DECODED);
    }
    const problem = previewProblem(buffer.duration, buffer.numberOfChannels, buffer.length * buffer.numberOfChannels);
    if (problem !== null) throw new Error(problem);
    const columns: Column[][] = [];
    for (let channel = 0; channel < buffer.numberOfChannels; channel += 1) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (closed()) throw new Closed();
      columns.push(waveformColumns(buffer.getChannelData(channel)));
    }
    // The length is the file's own, as its audio element plays it: the decoded buffer, resampled
    // to the context's rate, may fall a fraction of a frame short of it.
    return { url, duration, columns, scale: drawingScale(columns) };
  } finally {
    void context.close().catch(() => {});
  }
}

function lanePath(columns: readonly Column[], scale: number, lane: number): string {
  const centre = lane * LANE + 55;
  const step = WIDTH / Math.max(1, columns.length);
  return columns
    .map((column, i) => {
      const top = Math.max(-1, Math.min(1, column.max * scale));
      const bottom = Math.max(-1, Math.min(1, column.min * scale));
      const x = (i * step).toFixed(1);
      return `M${x} ${(centre - top * 45).toFixed(1)}V${(centre - bottom * 45).toFixed(1)}`;
    })
    .join('');
}

export function AudioPreviewDialog({
  path, purpose, onClose, onChooseAnother, onImport,
}: {
  path: string;
  purpose: 'vocal' | 'backing';
  onClose: () => void;
  onChooseAnother: () => void;
  onImport: (path: string) => void;
}) {
  const titleId = useId();
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const audio = useRef<HTMLAudioElement | null>(null);

  useEffect(() => {
    let closed = false;
    let reading = true;
    let url: string | null = null;
    const element = new Audio();
    audio.current = element;
    setLoaded(null);
    setError(null);
    setPlaying(false);
    setPosition(0);
    void (async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (closed) return;
      try {
        const result = await PreviewLoader.load(path, () => closed, element, (made) => {
          reading = false;
          url = made;
        });
        if (closed) return;
        element.ontimeupdate = () => setPosition(element.currentTime);
        element.onended = () => setPlaying(false);
        element.onerror = () => {
          setPlaying(false);
          setError(PLAYBACK_STOPPED);
        };
        setLoaded(result);
      } catch (failure) {
        if (closed || failure instanceof Closed) return;
        setError(failureMessage(failure));
      } finally {
        reading = false;
      }
    })();
    return () => {
      closed = true;
      // The back end stops reading a file nobody waits for any more.
      if (reading) DesktopService.cancel().catch(() => {});
      element.pause();
      element.removeAttribute('src');
      element.load();
      audio.current = null;
      if (url !== null) URL.revokeObjectURL(url);
    };
  }, [path]);

  const fileName = fileNameOf(path);
  const wav = /\.wav$/i.test(fileName);
  const canUse = loaded !== null && error === null && (purpose === 'backing' || wav);
  const hint =
    purpose === 'backing'
      ? 'Listen alongside your vocal. Set the backing volume and timing after adding it. Corrected WAV export remains vocal-only.'
      : wav
        ? 'For pitch correction, use an isolated vocal. Import supports mono/stereo WAV, 8–96 kHz, up to 10 minutes / 128 MiB.'
        : 'You can preview this song here. Pitch correction currently accepts WAV files; choose a WAV copy to import.';
  const play = () => {
    const element = audio.current;
    if (element === null || loaded === null) return;
    if (playing) {
      element.pause();
      setPlaying(false);
      return;
    }
    if (element.currentTime >= loaded.duration) element.currentTime = 0;
    element.play().then(
      () => setPlaying(true),
      () => setError(PLAYBACK_REFUSED),
    );
  };
  const seek = (seconds: number) => {
    if (audio.current === null) return;
    audio.current.currentTime = seconds;
    setPosition(seconds);
  };
  const lanes = loaded?.columns.length ?? 1;
  return (
    <Modal labelledBy={titleId} className="audio-preview studio-focus" onClose={onClose}>
      <div className="panel-body">
        <div className="btn-row">
          <h2 id={titleId}>{purpose === 'backing' ? 'Preview backing track' : 'Preview before import'}</h2>
          <Button variant="ghost" icon="cancel" aria-label="Close audio preview" onClick={onClose} />
        </div>
        <p className="faint">Listen and inspect the waveform, then decide whether to use it.</p>
        <p>
          <span className="mono">{fileName}</span> <Chip>Not imported</Chip>
        </p>
        {error !== null ? (
          <Alert tone="danger" title="Preview unavailable">
            {error}
          </Alert>
        ) : loaded === null ? (
          <ProgressBar value={null} label="Preparing waveform…" />
        ) : (
          <>
            <p className="faint">
              {previewClock(loaded.duration)} · {loaded.columns.length === 1 ? 'Mono' : 'Stereo'} · Waveform scaled to fit · click to seek
            </p>
            <svg
              className="preview-waveform"
              viewBox={`0 0 ${WIDTH} ${LANE * lanes}`}
              preserveAspectRatio="none"
              role="img"
              aria-label="Waveform"
              onPointerDown={(event) => {
                const box = event.currentTarget.getBoundingClientRect();
                if (box.width > 0) seek(((event.clientX - box.left) / box.width) * loaded.duration);
              }}
            >
              {loaded.columns.map((columns, lane) => (
                <g key={lane}>
                  <path d={lanePath(columns, loaded.scale, lane)} stroke="currentColor" />
                  <text x={6} y={lane * LANE + 16} fontSize={12} fill="currentColor">
                    {lanes === 1 ? 'MONO' : lane === 0 ? 'L' : 'R'}
                  </text>
                </g>
              ))}
              <line
                x1={(position / loaded.duration) * WIDTH}
                x2={(position / loaded.duration) * WIDTH}
                y1={0}
                y2={LANE * lanes}
                stroke="currentColor"
              />
            </svg>
            <div className="btn-row">
              <label htmlFor={`${titleId}-position`}>Position</label>
              <input
                id={`${titleId}-position`}
                type="range"
                min={0}
                max={loaded.duration}
                step={0.1}
                value={position}
                onChange={(event) => seek(Number(event.currentTarget.value))}
              />
              <span className="mono">
                {previewClock(Math.min(position, loaded.duration))} / {previewClock(loaded.duration)}
              </span>
              <Button onClick={play}>{playing ? 'Pause preview' : 'Play preview'}</Button>
              <Button
                onClick={() => {
                  audio.current?.pause();
                  setPlaying(false);
                  seek(0);
                }}
              >
                Stop preview
              </Button>
            </div>
          </>
        )}
        <p className="inspector-note">{hint}</p>
        <div className="btn-row">
          <Button onClick={onClose}>Cancel preview</Button>
          <Button onClick={onChooseAnother}>Choose another song…</Button>
          <Button variant="primary" data-dialog-focus disabled={!canUse} onClick={() => onImport(path)}>
            {purpose === 'backing' ? 'Use as backing track' : 'Import this WAV'}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
