// Hearing an edited note at once: a short preview of the edited notes from the back end, played
// by the engine in place of the lead. Only the latest request counts; a late reply of a request
// that was superseded is never played and never reported. Made once for the page; its status is
// reported into the store.
import { failureMessage, type TuningSettings } from '../domain/audio';
import type { AuditionStatus } from '../domain/live';
import { shownAnalysis, stableJson } from '../domain/session';
import { DesktopService } from '../shell';
import { previewEnabled, selectLead, selectSong, type StudioStore } from '../store';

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
  /** Ends the audition when the preview is disabled or the lead's analysis or settings change; returns the stop. */
  follow: () => () => void;
}

export function createNoteAudition(store: StudioStore, engine: NoteAuditionEngine): NoteAudition {
  let scope: string | null = null;
  const enabled = () => previewEnabled(selectSong(store.getState()));
  // The error is said only with the failed status.
  const report = (audition: AuditionStatus, auditionError: string | null = null) =>
    store.dispatch({ type: 'live/reported', live: { audition, auditionError } });

  const queue = new AuditionQueue<Request>(
    async (request, current) => {
      const reply = readPreviewReply(
        await DesktopService.previewNote({ analysisId: request.analysisId, noteIds: request.noteIds, settings: request.settings }),
      );
      const playable = () => current() && enabled() && scope === request.scope && request.allowed();
      if (!playable()) {
        if (current()) report('idle');
        return;
      }
      const played = await engine.auditionNote(reply.wav, reply.startSeconds, playable);
      if (current()) report(played ? 'ready' : 'idle');
    },
    (failure) => report('error', failureMessage(failure)),
  );

  const cancel = () => {
    queue.cancel();
    engine.stopNotePreview();
    scope = null;
    report('idle');
  };

  const request = (ids: string | readonly string[], wanted: TuningSettings) => {
    const noteIds = typeof ids === 'string' ? [ids] : [...new Set(ids)];
    const analysisId = shownAnalysis(selectLead(store.getState()))?.analysisId ?? null;
    if (analysisId === null || !enabled() || noteIds.length === 0) return;
    const key = stableJson([analysisId, wanted]);
    scope = key;
    report('preparing');
    queue.submit({ analysisId, noteIds, settings: wanted, scope: key, allowed: engine.beginNotePreview() });
  };

  const follow = () => {
    // Checked when the flag or the lead's scope changes, not on every change of the store: a
    // preview asked with settings not yet stored lives until one of them moves.
    let read: readonly unknown[] = [];
    let current: string | null = null;
    let seen: readonly unknown[] | null = null;
    const check = () => {
      const lead = selectLead(store.getState());
      const analysisId = shownAnalysis(lead)?.analysisId ?? null;
      if (analysisId !== read[0] || lead.settings !== read[1]) {
        read = [analysisId, lead.settings];
        current = analysisId === null ? null : stableJson([analysisId, lead.settings]);
      }
      const now = [enabled(), current];
      if (seen !== null && now.every((part, index) => part === seen![index])) return;
      seen = now;
      if (scope !== null && (!now[0] || scope !== current)) cancel();
    };
    check();
    const stop = store.subscribe(check);
    return () => {
      stop();
      queue.cancel();
    };
  };

  return { request, cancel, follow };
}
