// Typed paths on the page, where no chooser exists and the user writes each path out: a file
// the page suggests goes beside a file the user typed before, never as a bare name the back end
// would refuse.

/** The folder of an absolute file path ("/" for a file at the root), or null for anything else. */
export function folderOf(path: string): string | null {
  const trimmed = path.trim();
  const slash = trimmed.lastIndexOf('/');
  if (!trimmed.startsWith('/') || slash === trimmed.length - 1) return null;
  return slash === 0 ? '/' : trimmed.slice(0, slash);
}

/** `name` inside `folder`, or the empty text without a folder (the field then shows its example). */
export function pathInFolder(folder: string | null, name: string): string {
  if (folder === null) return '';
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}
