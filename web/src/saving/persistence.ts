// Saving and opening the one-file session. The back end does the file work; the page builds the
// `SessionUi`, checks a stored one before anything changes, and keeps the keys that tell whether
// there are unsaved changes. What the toolbar shows of the file is store state (`sessionFile`);
// every flow holds the page's one busy marker while it runs.
import { pathInFolder } from '../domain/paths';
import { liveMix, retainedAudio, vocalTrackSaveEntry } from '../domain/session';
import type { PathPrompt, SessionFile } from '../domain/sessionFile';
import { leadVocal, singerVocals, songVocals } from '../domain/song/state';
import { failureMessage, failureSentence } from '../domain/audio';
import { FileDialogs } from '../shell';
import { mixSetter, sessionUi, type StudioStore, type WorkGuard } from '../store';
import { dropContextAhead } from '../playback/engine/record';
import { readSession } from './openSession';
import { captureChainStates, stageBacking, vocalIds, writeSession } from './saveSteps';
import { LastSessionStore, defaultSessionPath, pageStorage, sessionFileName } from './sessionPaths';
import { createSessionKeyEncoder, sessionKeys, type SessionKeys } from './sessionKeys';

// What a failure that said nothing reads as, alone or inside a longer message.
const NOT_SAVED = 'The session could not be saved.';
const NOT_OPENED = 'The session could not be opened.';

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

interface PersistenceInputs {
  store: StudioStore;
  guard: WorkGuard;
  /** A native chooser exists; without one each chooser is a typed-path dialog. */
  hasChooser: boolean;
  /** The playback engine as it is now. */
  playback(): SessionPlayback;
}

export interface Persistence {
  /** The keys of the song as a save would write it now. */
  keys(): SessionKeys;
  /** There is a lead, and the song differs from what was last saved or opened. */
  dirty(): boolean;
  /** The same, apart from the playhead. */
  autosaveDirty(): boolean;
  /** Answers the typed-path dialog a flow waits on. */
  answerPathPrompt(path: string | null): void;
  save(saveAs: boolean, autosave?: boolean): Promise<boolean>;
  open(path: string | null, lastSession?: boolean): Promise<void>;
  /** Applies an opened session's playhead once the engine has its recording loaded. */
  seekWhenLoaded(): void;
  /** After a lead import: a new, unsaved session, with no message left from the one before. */
  resetForImport(): void;
}

export function createPersistence({ store, guard, hasChooser, playback }: PersistenceInputs): Persistence {
  const encode = createSessionKeyEncoder();
  const setMix = mixSetter(store);
  const file = () => store.getState().sessionFile;
  const change = (patch: Partial<SessionFile>) => store.dispatch({ type: 'sessionFile/changed', file: patch });
  let promptAnswer: ((path: string | null) => void) | null = null;

  /** The keys of the song as a save would write it with the playhead at `position`. */
  const keysAt = (position: number): SessionKeys => {
    const { song } = store.getState();
    return sessionKeys(encode, {
      ui: sessionUi(song, position),
      ...vocalIds(leadVocal(song)),
      singers: singerVocals(song).map(vocalTrackSaveEntry),
    });
  };
  const keys = () => keysAt(file().pendingSeek ?? playback().position());
  const differs = (key: keyof SessionKeys) => {
    if (retainedAudio(leadVocal(store.getState().song)) === null) return false;
    return keys()[key] !== file().saved?.[key];
  };

  const askPath = (prompt: PathPrompt): Promise<string | null> => {
    if (hasChooser) {
      return prompt.kind === 'save' ? FileDialogs.saveSession(prompt.defaultPath) : FileDialogs.pickSession();
    }
    return new Promise((resolve) => {
      promptAnswer = resolve;
      change({ pathPrompt: prompt });
    });
  };

  const answerPathPrompt = (path: string | null) => {
    const answer = promptAnswer;
    promptAnswer = null;
    change({ pathPrompt: null });
    answer?.(path);
  };

  const save = async (saveAs: boolean, autosave = false): Promise<boolean> => {
    const leadNow = leadVocal(store.getState().song);
    const recording = retainedAudio(leadNow);
    if (recording === null || (autosave && file().path === null)) return false;
    return guard.runExclusive(autosave ? 'autosave' : 'session', 'page', async () => {
      const engine = playback();
      if (!autosave) {
        change({ error: null });
        engine.pause();
      }
      try {
        let path = saveAs ? null : file().path;
        if (path === null) {
          // The chooser takes a bare name; a typed prompt needs a whole path, or nothing.
          const name = defaultSessionPath(recording.fileName);
          const suggested = hasChooser ? name : pathInFolder(store.getState().song.view.leadFolder, name);
          path = await askPath({ kind: 'save', defaultPath: file().path ?? suggested });
          if (path === null) return false;
        }

        // An autosave while playing keeps the stored plug-in states: reading them could be heard.
        const before = store.getState().song.mix;
        const mix = autosave && playback().playing ? before : await captureChainStates(before, (key) => playback().snapshotChain(key));
        if (mix !== before) setMix(() => mix);

        const now = store.getState().song;
        const singers = singerVocals(now);
        const ui = sessionUi({ ...now, vocals: songVocals(leadNow, singers), mix }, playback().position());
        const backingId = await stageBacking(mix.backing, (staged) =>
          setMix((live) => (live.backing !== null && live.backing.bytes === mix.backing?.bytes ? { ...live, backing: { ...live.backing, stagedId: staged } } : live)),
        );
        const written = await writeSession({ path, assetId: recording.assetId, lead: leadNow, singers, ui, mix, backingId });
        LastSessionStore.remember(pageStorage(), path);
        store.dispatch({
          type: 'sessionFile/written',
          file: { path, saved: sessionKeys(encode, written), lastSavedAt: Date.now(), statusText: `${autosave ? 'Autosaved' : 'Saved'} · ${sessionFileName(path)}` },
        });
        return true;
      } catch (failure) {
        const message = failureMessage(failure);
        if (autosave) {
          change({ autosaveError: `Autosave failed: ${failureSentence(message, NOT_SAVED)} Your edits are still open. Use Save As to choose another location.` });
        } else {
          change({ error: message.trim() === '' ? NOT_SAVED : message });
        }
        return false;
      }
    }, false);
  };

  /** Says why a session was not opened: by hand, or as the last session at start-up. */
  const notOpened = (failure: unknown, lastSession: boolean) => {
    const message = failureMessage(failure);
    if (lastSession) {
      change({
        error: `Could not reopen your last session. ${failureSentence(message, NOT_OPENED)} Use Open Session to locate it or choose another file.`,
        statusText: 'Last session could not be reopened',
      });
    } else {
      change({ error: message.trim() === '' ? NOT_OPENED : message, statusText: 'Session was not opened' });
    }
  };

  const open = async (given: string | null, lastSession = false): Promise<void> => {
    await guard.runExclusive('session', 'page', async () => {
      change({ error: null });
      playback().pause();
      try {
        let path: string | null;
        try {
          path = given ?? (await askPath({ kind: 'open' }));
        } catch (failure) {
          // A chooser that failed says why, as a failed Save's chooser does.
          notOpened(failure, lastSession);
          return;
        }
        if (path === null) return;
        try {
          change({ statusText: 'Opening session…' });
          const capabilities = leadVocal(store.getState().song).capabilities;
          const opened = await readSession(path, capabilities, (text) => change({ progressText: text }));
          const { ui, ticket, backing: bytes } = opened;
          const backingName = ui.mix.backingName;
          store.dispatch({
            type: 'song/opened',
            lead: opened.lead,
            singers: opened.singers,
            mix: liveMix(ui.mix, backingName === null ? null : { fileName: backingName, bytes, stagedId: ticket }),
            view: ui.piano,
          });
          store.dispatch({ type: 'view/changed', view: { editingSingerId: null } });
          LastSessionStore.remember(pageStorage(), path);
          // The keys of the song as restored, as the page will write it again: a file from an
          // older build or edited by hand, whose missing fields the page fills in, is no change.
          store.dispatch({
            type: 'sessionFile/written',
            file: {
              path,
              pendingSeek: ui.review.positionSeconds,
              saved: keysAt(ui.review.positionSeconds),
              lastSavedAt: null,
              statusText: `Opened · ${sessionFileName(path)}`,
            },
          });
        } catch (failure) {
          // prepared_backing may already have replaced what the back end held for the current
          // backing; the next save stages it again instead of naming an id that is gone.
          setMix((live) => {
            if (live.backing?.stagedId === undefined) return live;
            const { stagedId: _gone, ...backing } = live.backing;
            return { ...live, backing };
          });
          notOpened(failure, lastSession);
        }
      } finally {
        // The opened lead took the context made for it; a failed open leaves none behind.
        dropContextAhead();
        change({ progressText: null });
      }
    }, undefined);
  };

  const seekWhenLoaded = () => {
    const at = file().pendingSeek;
    const openedAsset = retainedAudio(leadVocal(store.getState().song))?.assetId ?? null;
    if (at === null || openedAsset === null || playback().readyAssetId !== openedAsset) return;
    playback().seek(at);
    if (file().pendingSeek === at) change({ pendingSeek: null });
  };

  return {
    keys,
    dirty: () => differs('session'),
    autosaveDirty: () => differs('autosave'),
    answerPathPrompt,
    save,
    open,
    seekWhenLoaded,
    resetForImport: () => store.dispatch({ type: 'sessionFile/reset' }),
  };
}
