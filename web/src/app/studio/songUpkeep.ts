// What keeps the song consistent between actions: the autosave, the lead's review following the
// engine, a removed singer's chain, the loop inside the song, and the one reopening of the last session.
import { useEffect, useRef } from 'react';
import { autosaveReady } from '../../store';
import { LastSessionStore, pageStorage, useAutosaveDriver } from '../../tracks/persistence';
import type { BeforeSongUpkeep } from './types';

export function useSongUpkeep(studio: BeforeSongUpkeep) {
  const {
    restoreLast, connection, lead, dispatch, guard, singers, pendingConfirm, setMix, recording, songSeconds,
    dialogsShown, engine, persistence, sessionPath, record, open,
  } = studio;
  useAutosaveDriver({
    scope: recording !== null && sessionPath !== null ? `${recording.assetId}:${sessionPath}` : null,
    dirty: persistence.autosaveDirty,
    ready: autosaveReady(record),
    saveCounter: persistence.saveCounter,
    save: () => persistence.save(false, true),
  });

  // The lead's review follows the engine: whether it plays, and where it stopped.
  useEffect(() => {
    dispatch({ type: 'review/playing', playing: engine.playing });
    dispatch({ type: 'review/position', positionSeconds: engine.currentPosition() });
  }, [engine.playing]);

  // A singer's chain goes with the singer; the loop stays inside the song.
  const singerIds = singers.tracks.map((track) => track.id).join('\n');
  useEffect(() => {
    const ids = new Set(singerIds.split('\n'));
    setMix((value) => {
      const chains = value.vocalChains;
      if (chains === undefined) return value;
      const kept = Object.entries(chains).filter(([id]) => ids.has(id));
      if (kept.length === Object.keys(chains).length) return value;
      const { vocalChains: _dropped, ...rest } = value;
      return kept.length === 0 ? rest : { ...rest, vocalChains: Object.fromEntries(kept) };
    });
  }, [singerIds]);
  const loop = lead.review.loop;
  useEffect(() => {
    if (loop === null || recording === null || loop.endSeconds <= songSeconds) return;
    dispatch({ type: 'review/loop', loop: loop.startSeconds >= songSeconds ? null : { ...loop, endSeconds: songSeconds } });
  }, [loop, songSeconds, recording, dispatch]);

  // The one reopening of the last session
  const reopened = useRef(false);
  useEffect(() => {
    if (!restoreLast || reopened.current || connection.state !== 'ready') return;
    reopened.current = true;
    const last = LastSessionStore.read(pageStorage());
    if (last === null || recording !== null || guard.busy() || dialogsShown || pendingConfirm !== null) return;
    void open(last, true);
  });
  return { singerIds, loop, reopened };
}
