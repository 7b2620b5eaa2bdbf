// The octave-fold follow-up on the page: after every update, the lead and then every singer whose
// analysis is ready and unfolded is asked once for its folded form, which its own store takes in.
import { useEffect, useState } from 'react';
import type { SessionAction, SessionState } from '../domain/session';
import { createFoldedPitchEffect } from '../store';

export interface FoldedSinger {
  id: string;
  session: SessionState;
}

export function useFoldedPitchFollowUp(
  lead: SessionState,
  leadDispatch: (action: SessionAction) => void,
  singers: readonly FoldedSinger[],
  singerDispatch: (id: string, action: SessionAction) => void,
): void {
  const [followUp] = useState(() => createFoldedPitchEffect());
  // No dependency list: the follow-up remembers what it asked, so running after every render is
  // what keeps a vocal analysed by any path (import, open, undo of a singer) from being missed.
  useEffect(() => {
    followUp([
      { state: lead, dispatch: leadDispatch },
      ...singers.map((singer) => ({ state: singer.session, dispatch: (action: SessionAction) => singerDispatch(singer.id, action) })),
    ]);
  });
}
