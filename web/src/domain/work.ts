// What holds the page's one exclusive slot: a long operation of one vocal or of the page itself.
// While it is held, nothing else that reads or replaces the song may start.

export type WorkKind =
  | 'import'
  | 'analyse'
  | 'render'
  | 'export'
  | 'session'
  | 'file-dialog'
  | 'backing'
  | 'harmony-import'
  | 'singer'
  | 'autosave'
  | 'install';

export interface Work {
  readonly kind: WorkKind;
  /** Whose work it is: 'lead', a singer's id, or 'page' for what belongs to no vocal. */
  readonly owner: string;
}

export type WorkAction = { type: 'work/started'; work: Work } | { type: 'work/finished'; work: Work };

export function workReducer(state: Work | null, action: WorkAction): Work | null {
  switch (action.type) {
    case 'work/started':
      return state === null ? action.work : state;
    case 'work/finished':
      // Only the holder releases; a stray release of other work leaves the slot as it is.
      return state === action.work ? null : state;
    default:
      return state;
  }
}
