// The page's file choosers over the shell's dialog facility. Each allows one selection and
// resolves with the chosen absolute path, or null when the user cancels. Serve mode has no native
// dialogs: every chooser resolves with null there, so the page's typed-path fields take over.
import type { AppError } from '../domain/audio';
import {
  dialogBridge,
  isDesktopShell,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from './bridge';

const AUDIO_EXTENSIONS = Object.freeze([
  'wav', 'mp3', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'aif', 'aiff',
]);
const SESSION_FILTER = Object.freeze({ name: 'Varelune session', extensions: Object.freeze(['vlsession']) });
const DEFAULT_SESSION_NAME = 'Vocal session.vlsession';

function freezeOpen(options: OpenDialogOptions): Readonly<OpenDialogOptions> {
  return Object.freeze({ ...options, filters: options.filters && Object.freeze([...options.filters]) });
}

async function open(options: OpenDialogOptions): Promise<string | null> {
  const dialogs = dialogBridge();
  if (dialogs === undefined) return null;
  return dialogs.open(freezeOpen(options));
}

async function save(options: SaveDialogOptions): Promise<string | null> {
  const dialogs = dialogBridge();
  if (dialogs === undefined) return null;
  return dialogs.save(Object.freeze({ ...options, filters: options.filters && Object.freeze([...options.filters]) }));
}

function importNeedsDesktop(operation: string): AppError {
  return { code: 'desktop_required', operation, message: 'Open the desktop app to import local audio.' };
}

function audioFile(title: string, filterName: string): OpenDialogOptions {
  return {
    title,
    directory: false,
    multiple: false,
    filters: [{ name: filterName, extensions: AUDIO_EXTENSIONS }],
  };
}

interface ExportDestinationOptions {
  defaultName: string;
  filterName: string;
  extension: string;
}

export const FileDialogs = {
  pickRvcFolder: () =>
    open({
      title: 'Connect your existing, trusted local RVC folder',
      directory: true,
      multiple: false,
    }),
  pickSession: () =>
    open({ title: 'Open Varelune session', directory: false, multiple: false, filters: [SESSION_FILTER] }),
  saveSession: (defaultPath?: string) =>
    save({
      title: 'Save Varelune session',
      defaultPath: defaultPath || DEFAULT_SESSION_NAME,
      filters: [SESSION_FILTER],
    }),
  pickImportFile: async () => {
    if (!isDesktopShell()) throw importNeedsDesktop('pick_import_file');
    return open(audioFile('Preview a song before importing', 'Audio to preview'));
  },
  pickVocalFile: () => open(audioFile('Add a singer’s vocal recording', 'Audio')),
  pickHarmonyFile: async () => {
    if (!isDesktopShell()) throw importNeedsDesktop('pick_harmony_file');
    return open(audioFile('Import a harmony track', 'Audio'));
  },
  pickExportDestination: ({ defaultName, filterName, extension }: ExportDestinationOptions) =>
    save({ defaultPath: defaultName, filters: [{ name: filterName, extensions: [extension] }] }),
};
