// Saving and opening the one-file session from the studio, with the persistence state the
// toolbar shows. The back end does the file work; the page builds the `SessionUi`, checks a
// stored one before anything changes, and keeps the keys that tell whether there are unsaved
// changes. Every flow holds the studio's one busy marker while it runs.
import { useRef, useState } from 'react';
import { NOT_SAVED_YET } from '../domain/frame';
import { pathInFolder } from '../domain/paths';
import {
  createCanonicalJson,
  liveMix,
  restoreLeadState,
  restoreSingerState,
  retainedAudio,
  retainedRender,
  validateSessionUi,
  type CanonicalJson,
  mixChain,
  mixChainKeys,
  setMixChain,
  type LiveMixSettings,
  type PianoView,
  type SessionAction,
  type SessionManifestView,
  type SessionState,
} from '../domain/session';
import { applySlotStates } from '../domain/chain';
import { leaveDecoded, readBuffer } from '../song/decodeAudio';
import { DesktopService, FileDialogs, normaliseError } from '../shell';
import {
  LastSessionStore,
  createSessionKeyEncoder,
  defaultSessionPath,
  fitHistoryForSave,
  pageStorage,
  sessionFileName,
  sessionKeys,
  utf8Length,
  type SessionKeys,
} from './persistence';
import { vocalTrackSaveEntry, type VocalTrack, type VocalTracksHandle } from './vocalTracks';
import { leadVocal, restoredStructure, singerVocals, songVocals } from '../domain/song/state';
import { sessionUi, writtenPianoView } from '../store/outgoing';
import type { Song } from '../store/song';
import type { WorkGuard } from '../store/work';

export { ROLL_DEFAULTS } from '../store/outgoing';

export const INCOMPLETE_BACKING_MESSAGE =
  'The backing track in this session is incomplete. Your current session is unchanged.';

/** What the session flows need of the playback engine. */
export interface SessionPlayback {
  /** The audible song position now. */
  position(): number;
  pause(): void;
  seek(seconds: number): void;
  playing: boolean;
  /** The asset the engine has loaded and can play, or null. */
  readyAssetId: string | null;
  /** The live plug-in states of one chain (slot id to state text), or null without a working stream. */
  snapshotChain(key: string): Promise<Record<string, string> | null>;
}

export type PathPrompt = { kind: 'save'; defaultPath: string } | { kind: 'open' };

export interface PersistenceInputs {
  /** A native chooser exists; without one each chooser is a typed-path dialog. */
  hasChooser: boolean;
  /** The folder of the lead's typed path, where a typed save prompt suggests the session. */
  leadFolder: string | null;
  guard: WorkGuard;
  /** The song as it is now: read again after every await, so no step writes back an old value. */
  song(): Pick<Song, 'vocals' | 'mix' | 'piano' | 'structure'>;
  lead: { dispatch(action: SessionAction): void };
  singers: Pick<VocalTracksHandle, 'setTracks'>;
  setMix(update: (mix: LiveMixSettings) => LiveMixSettings): void;
  /** Restores the lead's saved piano view and rebuilds the roll from it. */
  restorePiano(view: PianoView): void;
  playback: SessionPlayback;
  /** The singers and the singer selection of an opened session. */
  onOpened(): void;
}

// ---- Building the saved object -------------------------------------------------------------------

/** The live mix's chains by key, in the order a save snapshots them. */
export function chainKeysOf(mix: LiveMixSettings): string[] {
  return mixChainKeys(mix).filter((key) => mixChain(mix, key) !== undefined);
}

/** The mix with one chain's live plug-in states written into its slots. */
export function mixWithSnapshot(mix: LiveMixSettings, key: string, states: Record<string, string>): LiveMixSettings {
  const chain = mixChain(mix, key);
  return chain === undefined ? mix : setMixChain(mix, key, applySlotStates(chain, states));
}

function leadIds(lead: SessionState) {
  return {
    assetId: retainedAudio(lead)?.assetId ?? null,
    analysisId: lead.analysis.kind === 'ready' ? lead.analysis.analysis.analysisId : null,
    renderId: retainedRender(lead)?.render.renderId ?? null,
  };
}

/** The page's estimate of the manifest's size beside `ui`: every recording's records. */
function recordsBytes(encode: CanonicalJson, lead: SessionState, singers: readonly VocalTrack[]): number {
  return [lead, ...singers.map((track) => track.session)].reduce((sum, state) => {
    const analysis = state.analysis.kind === 'ready' ? state.analysis.analysis : null;
    return sum + utf8Length(encode([retainedAudio(state), analysis, retainedRender(state)?.render ?? null]));
  }, 0);
}

function messageOf(failure: unknown, operation: string): string {
  if (failure instanceof Error && !('code' in failure)) return failure.message;
  return normaliseError(failure, operation).message;
}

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

// ---- The hook ------------------------------------------------------------------------------------

export interface Persistence {
  sessionPath: string | null;
  statusText: string;
  progressText: string | null;
  sessionError: string | null;
  setSessionError(message: string | null): void;
  setStatusText(text: string): void;
  autosaveError: string | null;
  lastSavedAt: number | null;
  saveCounter: number;
  keys: SessionKeys;
  dirty: boolean;
  autosaveDirty: boolean;
  pendingSeek: number | null;
  /** The typed-path dialog a flow waits on, when there is no chooser. */
  pathPrompt: PathPrompt | null;
  answerPathPrompt(path: string | null): void;
  save(saveAs: boolean, autosave?: boolean): Promise<boolean>;
  open(path: string | null, lastSession?: boolean): Promise<void>;
  /** After a lead import: a new, unsaved session, with no message left from the one before. */
  resetForImport(): void;
}

export function useSessionPersistence(inputs: PersistenceInputs): Persistence {
  const [sessionPath, setSessionPath] = useState<string | null>(null);
  const [saved, setSaved] = useState<SessionKeys | null>(null);
  const [saveCounter, setSaveCounter] = useState(0);
  const [lastSavedAt, setLastSavedAt] = useState<number | null>(null);
  const [statusText, setStatusText] = useState(NOT_SAVED_YET);
  const [progressText, setProgressText] = useState<string | null>(null);
  const [sessionError, setSessionError] = useState<string | null>(null);
  const [autosaveError, setAutosaveError] = useState<string | null>(null);
  const [pendingSeek, setPendingSeek] = useState<number | null>(null);
  const [pathPrompt, setPathPrompt] = useState<PathPrompt | null>(null);
  const promptAnswer = useRef<((path: string | null) => void) | null>(null);

  const latest = useRef(inputs);
  latest.current = inputs;
  const pathRef = useRef(sessionPath);
  pathRef.current = sessionPath;

  const { playback } = inputs;
  const [encode] = useState(createSessionKeyEncoder);
  const song = inputs.song();
  const lead = leadVocal(song);
  const hasLead = retainedAudio(lead) !== null;
  const keys = sessionKeys(encode, {
    ui: sessionUi(song, pendingSeek ?? playback.position()),
    ...leadIds(lead),
    singers: singerVocals(song).map(vocalTrackSaveEntry),
  });
  const dirty = hasLead && keys.session !== saved?.session;
  const autosaveDirty = hasLead && keys.autosave !== saved?.autosave;

  const askPath = (prompt: PathPrompt): Promise<string | null> => {
    if (latest.current.hasChooser) {
      return prompt.kind === 'save' ? FileDialogs.saveSession(prompt.defaultPath) : FileDialogs.pickSession();
    }
    return new Promise((resolve) => {
      promptAnswer.current = resolve;
      setPathPrompt(prompt);
    });
  };

  const answerPathPrompt = (path: string | null) => {
    const answer = promptAnswer.current;
    promptAnswer.current = null;
    setPathPrompt(null);
    answer?.(path);
  };

  const save = async (saveAs: boolean, autosave = false): Promise<boolean> => {
    const current = latest.current;
    const leadNow = leadVocal(current.song());
    const recording = retainedAudio(leadNow);
    if (recording === null || (autosave && pathRef.current === null)) return false;
    return current.guard.runExclusive(autosave ? 'autosave' : 'session', 'page', async () => {
      if (!autosave) {
        setSessionError(null);
        current.playback.pause();
      }
      try {
        let path = saveAs ? null : pathRef.current;
        if (path === null) {
          // The chooser takes a bare name; a typed prompt needs a whole path, or nothing.
          const name = defaultSessionPath(recording.fileName);
          const suggested = current.hasChooser ? name : pathInFolder(current.leadFolder, name);
          path = await askPath({ kind: 'save', defaultPath: pathRef.current ?? suggested });
          if (path === null) return false;
        }

        const before = latest.current.song().mix;
        let mix = before;
        if (!(autosave && current.playback.playing)) {
          for (const key of chainKeysOf(mix)) {
            const states = await current.playback.snapshotChain(key).catch(() => null);
            if (states !== null) mix = mixWithSnapshot(mix, key, states);
          }
          if (mix !== before) {
            const captured = mix;
            current.setMix(() => captured);
          }
        }

        const now = latest.current.song();
        const singers = singerVocals(now);
        const ui = sessionUi({ ...now, vocals: songVocals(leadNow, singers), mix }, current.playback.position());
        const harmonyFiles = (mix.harmonies ?? []).flatMap((track) => (track.source === undefined ? [] : [track.source.fileId]));

        let backingId: string | null = null;
        const backing = mix.backing;
        if (backing !== null) {
          backingId = backing.stagedId ?? null;
          if (backingId === null) {
            const staged = await DesktopService.stageBacking(backing.bytes);
            backingId = staged.backingId;
            current.setMix((live) => (live.backing?.bytes === backing.bytes ? { ...live, backing: { ...live.backing, stagedId: staged.backingId } } : live));
          }
        }

        const ids = leadIds(leadNow);
        // The size estimate needs the real text; a fresh encoder keeps none of it afterwards.
        const text = createCanonicalJson();
        await DesktopService.saveSession({
          path,
          assetId: recording.assetId,
          analysisId: ids.analysisId,
          renderId: ids.renderId,
          ui: fitHistoryForSave(ui, recordsBytes(text, leadNow, singers), text),
          backingId,
          harmonyFiles,
          vocals: singers.flatMap((track) => {
            const entry = vocalTrackSaveEntry(track);
            return entry.assetId === null ? [] : [{ ...entry, assetId: entry.assetId }];
          }),
        });
        setSessionPath(path);
        LastSessionStore.remember(pageStorage(), path);
        setSaved(sessionKeys(encode, { ui, ...ids, singers: singers.map(vocalTrackSaveEntry) }));
        setSaveCounter((count) => count + 1);
        setLastSavedAt(Date.now());
        setAutosaveError(null);
        setStatusText(`${autosave ? 'Autosaved' : 'Saved'} · ${sessionFileName(path)}`);
        return true;
      } catch (failure) {
        const message = messageOf(failure, 'save_session');
        if (autosave) setAutosaveError(`Autosave failed: ${message} Your edits are still open. Use Save As to choose another location.`);
        else setSessionError(message);
        return false;
      }
    }, false);
  };

  const open = async (given: string | null, lastSession = false): Promise<void> => {
    const current = latest.current;
    await current.guard.runExclusive('session', 'page', async () => {
      setSessionError(null);
      current.playback.pause();
      try {
        const path = given ?? (await askPath({ kind: 'open' }));
        if (path === null) return;
        try {
          setStatusText('Opening session…');
          setProgressText('Reading session…');
          const { ticket, manifest } = await DesktopService.prepareSession(path);
          setProgressText('Checking saved edits…');
          const ui = validateSessionUi(manifest);
          setProgressText('Loading backing audio…');
          const bytes = await DesktopService.preparedBacking(ticket);
          if ((bytes.length > 0) !== (ui.mix.backingName !== null)) throw new Error(INCOMPLETE_BACKING_MESSAGE);
          const view = manifest as unknown as SessionManifestView;
          if (bytes.length > 0) {
            setProgressText('Decoding backing audio…');
            await decodeCheck(bytes, view.audio.sampleRateHz);
          }
          setProgressText('Restoring session…');
          const capabilities = leadVocal(latest.current.song()).capabilities;
          const leadState = restoreLeadState(view, ui, capabilities);
          const vocals = view.vocals ?? [];
          const singers: VocalTrack[] = (ui.vocals ?? []).map((entry, index) => {
            const { settings: _s, history: _h, renderSettings: _r, ...fields } = entry;
            return { ...fields, session: restoreSingerState(vocals[index]!, entry, capabilities) };
          });
          await DesktopService.activateSession(ticket);

          const backingName = ui.mix.backingName;
          const opened = latest.current;
          opened.lead.dispatch({ type: 'session/restored', session: leadState });
          opened.singers.setTracks(singers);
          opened.onOpened();
          opened.setMix(() => liveMix(ui.mix, backingName === null ? null : { fileName: backingName, bytes, stagedId: ticket }));
          opened.restorePiano(ui.piano);
          setPendingSeek(ui.review.positionSeconds);
          setSessionPath(path);
          LastSessionStore.remember(pageStorage(), path);
          // The opened view as the page will write it again, so opening alone is no change.
          const piano = writtenPianoView({ piano: ui.piano, structure: restoredStructure(ui.piano) }, view.audio.durationSeconds);
          setSaved(
            sessionKeys(encode, {
              ui: { ...ui, piano },
              assetId: view.audio.assetId,
              analysisId: view.analysis?.analysisId ?? null,
              renderId: view.render?.renderId ?? null,
              singers: vocals.map((vocal) => ({
                id: vocal.id,
                assetId: vocal.audio.assetId,
                analysisId: vocal.analysis?.analysisId ?? null,
                renderId: vocal.render?.renderId ?? null,
              })),
            }),
          );
          setStatusText(`Opened · ${sessionFileName(path)}`);
          setSaveCounter((count) => count + 1);
          setLastSavedAt(null);
          setAutosaveError(null);
        } catch (failure) {
          const message = messageOf(failure, 'open_session');
          // prepared_backing may already have replaced what the back end held for the current
          // backing; the next save stages it again instead of naming an id that is gone.
          current.setMix((live) => {
            if (live.backing?.stagedId === undefined) return live;
            const { stagedId: _gone, ...backing } = live.backing;
            return { ...live, backing };
          });
          if (lastSession) {
            setSessionError(`Could not reopen your last session. ${message} Use Open Session to locate it or choose another file.`);
            setStatusText('Last session could not be reopened');
          } else {
            setSessionError(message);
            setStatusText('Session was not opened');
          }
        }
      } finally {
        setProgressText(null);
      }
    }, undefined);
  };

  // The opened lead's position is applied once the engine has that recording loaded.
  const openedAsset = retainedAudio(lead)?.assetId ?? null;
  if (pendingSeek !== null && openedAsset !== null && playback.readyAssetId === openedAsset) {
    const at = pendingSeek;
    queueMicrotask(() => {
      latest.current.playback.seek(at);
      setPendingSeek((value) => (value === at ? null : value));
    });
  }

  const resetForImport = () => {
    setSessionPath(null);
    setSaved(null);
    setLastSavedAt(null);
    // A failed save's message was about the session that is gone.
    setSessionError(null);
    setAutosaveError(null);
    setStatusText(NOT_SAVED_YET);
  };

  return {
    sessionPath,
    statusText,
    progressText,
    sessionError,
    setSessionError,
    setStatusText,
    autosaveError,
    lastSavedAt,
    saveCounter,
    keys,
    dirty,
    autosaveDirty,
    pendingSeek,
    pathPrompt,
    answerPathPrompt,
    save,
    open,
    resetForImport,
  };
}
