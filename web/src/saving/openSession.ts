// Opening a session file: the back end reads and prepares it, the page checks the stored page
// state and the backing before anything of the current song changes, then makes it current.
import type { ImplementedFeatures } from '../domain/audio';
import {
  restoreLeadState,
  restoreSingerState,
  validateSessionUi,
  type SessionManifestView,
  type SessionState,
  type SessionUi,
  type VocalTrack,
} from '../domain/session';
import { leaveDecoded, readBuffer } from '../song/decodeAudio';
import { contextAhead } from '../playback/engine/record';
import { DesktopService } from '../shell';

const INCOMPLETE_BACKING_MESSAGE =
  'The backing track in this session is incomplete. Your current session is unchanged.';

/**
 * Decodes the backing in a context of its own at the lead's rate, as the playback engine will: a
 * failure refuses the open, and the engine takes the decoded audio instead of decoding the same
 * bytes again.
 */
async function decodeCheck(bytes: Uint8Array, sampleRate: number): Promise<void> {
  const Context = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  if (Context === undefined) return;
  // An offline context opens no audio output, and it ends with its last reference.
  const context = new Context(1, 1, Number.isFinite(sampleRate) && sampleRate >= 8_000 && sampleRate <= 96_000 ? sampleRate : 48_000);
  leaveDecoded(bytes, (await readBuffer(context, bytes)).buffer);
}

/** A session read, checked and made current in the back end, for the page to restore. */
interface OpenedSession {
  ticket: string;
  ui: SessionUi;
  lead: SessionState;
  singers: VocalTrack[];
  /** The backing's bytes; empty without a backing. */
  backing: Uint8Array;
}

/**
 * Reads the session at `path`; `progress` says each step. Throws, with the current song
 * untouched, when the file, its page state or its backing is not usable.
 */
export async function readSession(
  path: string,
  capabilities: ImplementedFeatures,
  progress: (text: string) => void,
): Promise<OpenedSession> {
  progress('Reading session…');
  const { ticket, manifest } = await DesktopService.prepareSession(path);
  progress('Checking saved edits…');
  const ui = validateSessionUi(manifest);
  const rate = (manifest as unknown as SessionManifestView).audio.sampleRateHz;
  contextAhead(Number.isFinite(rate) && rate > 0 ? rate : null);
  progress('Loading backing audio…');
  const bytes = await DesktopService.preparedBacking(ticket);
  if ((bytes.length > 0) !== (ui.mix.backingName !== null)) throw new Error(INCOMPLETE_BACKING_MESSAGE);
  const view = manifest as unknown as SessionManifestView;
  if (bytes.length > 0) {
    progress('Decoding backing audio…');
    await decodeCheck(bytes, view.audio.sampleRateHz);
  }
  progress('Restoring session…');
  const lead = restoreLeadState(view, ui, capabilities);
  const vocals = view.vocals ?? [];
  const singers: VocalTrack[] = (ui.vocals ?? []).map((entry, index) => {
    const { settings: _s, history: _h, renderSettings: _r, ...fields } = entry;
    return { ...fields, session: restoreSingerState(vocals[index]!, entry, capabilities) };
  });
  await DesktopService.activateSession(ticket);
  return {
    ticket,
    ui,
    lead,
    singers,
    backing: bytes,
  };
}
