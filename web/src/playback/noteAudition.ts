// Hearing an edited note at once: a short preview of the edited notes from the back end, played
// by the engine in place of the lead. Only the latest request counts; a late reply of a request
// that was superseded is never played and never reported.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { TuningSettings } from '../domain/audio';
import { stableJson } from '../domain/session/sessionUi';
import { DesktopService, normaliseError } from '../shell';

export const PREVIEW_INCOMPLETE = 'The note preview was incomplete.';
export const PREVIEW_TIMING = 'The preview timing was invalid.';
/** The song second (8 bytes) and a WAV header. */
const SHORTEST_REPLY = 8 + 44;

type Work<T> = (value: T, current: () => boolean) => Promise<void>;

export class AuditionQueue<T> {
  private generation = 0;
  private pending: { value: T; generation: number } | null = null;
  private running = false;

  constructor(private readonly work: Work<T>, private readonly failed: (error: unknown) => void) {}

  /** Replaces any waiting value, which is dropped unseen. */
  submit(value: T): void {
    this.generation += 1;
    this.pending = { value, generation: this.generation };
    void this.drain();
  }

  cancel(): void {
    this.generation += 1;
    this.pending = null;
  }

  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      while (this.pending !== null) {
        const { value, generation } = this.pending;
        this.pending = null;
        const current = () => this.generation === generation;
        try {
          await this.work(value, current);
        } catch (error) {
          if (current()) this.failed(error);
        }
      }
    } finally {
      this.running = false;
    }
  }
}

interface PreviewReply {
  startSeconds: number;
  wav: Uint8Array;
}

/** The song second a preview starts at, then its WAV bytes. */
export function readPreviewReply(bytes: Uint8Array): PreviewReply {
  if (bytes.length < SHORTEST_REPLY) throw new Error(PREVIEW_INCOMPLETE);
  const startSeconds = new DataView(bytes.buffer, bytes.byteOffset, 8).getFloat64(0, true);
  if (!Number.isFinite(startSeconds) || startSeconds < 0) throw new Error(PREVIEW_TIMING);
  return { startSeconds, wav: bytes.subarray(8) };
}

type AuditionStatus = 'idle' | 'preparing' | 'ready' | 'error';

interface NoteAuditionEngine {
  beginNotePreview: () => () => boolean;
  auditionNote: (wav: Uint8Array, startSeconds: number, allowed: () => boolean) => Promise<boolean>;
  stopNotePreview: () => void;
}

interface Request {
  analysisId: string;
  noteIds: string[];
  settings: TuningSettings;
  scope: string;
  allowed: () => boolean;
}

export interface NoteAudition {
  request: (ids: string | readonly string[], settings: TuningSettings) => void;
  cancel: () => void;
  status: AuditionStatus;
  error: string;
}

export function useNoteAudition(
  analysisId: string | null,
  settings: TuningSettings,
  enabled: boolean,
  engine: NoteAuditionEngine,
): NoteAudition {
  const [status, setStatus] = useState<AuditionStatus>('idle');
  const [error, setError] = useState('');
  const scope = useRef<string | null>(null);
  const live = useRef({ enabled, engine });
  live.current = { enabled, engine };

  const queue = useRef<AuditionQueue<Request> | null>(null);
  if (queue.current === null) {
    queue.current = new AuditionQueue<Request>(
      async (request, current) => {
        const reply = readPreviewReply(
          await DesktopService.previewNote({ analysisId: request.analysisId, noteIds: request.noteIds, settings: request.settings }),
        );
        const playable = () => current() && live.current.enabled && scope.current === request.scope && request.allowed();
        if (!playable()) {
          if (current()) setStatus('idle');
          return;
        }
        const played = await live.current.engine.auditionNote(reply.wav, reply.startSeconds, playable);
        if (current()) setStatus(played ? 'ready' : 'idle');
      },
      (failure) => {
        setStatus('error');
        setError(normaliseError(failure, 'preview_note').message);
      },
    );
  }

  const cancel = useCallback(() => {
    queue.current!.cancel();
    live.current.engine.stopNotePreview();
    scope.current = null;
    setStatus('idle');
  }, []);

  const request = useCallback(
    (ids: string | readonly string[], wanted: TuningSettings) => {
      const noteIds = typeof ids === 'string' ? [ids] : [...new Set(ids)];
      if (analysisId === null || !live.current.enabled || noteIds.length === 0) return;
      const key = stableJson([analysisId, wanted]);
      scope.current = key;
      setError('');
      setStatus('preparing');
      queue.current!.submit({ analysisId, noteIds, settings: wanted, scope: key, allowed: live.current.engine.beginNotePreview() });
    },
    [analysisId],
  );

  // A disabled service or other settings than the audition's end it.
  const currentScope = analysisId === null ? null : stableJson([analysisId, settings]);
  useEffect(() => {
    if (scope.current === null) return;
    if (!enabled || scope.current !== currentScope) cancel();
  }, [enabled, currentScope, cancel]);
  useEffect(() => () => queue.current?.cancel(), []);

  return { request, cancel, status, error };
}
