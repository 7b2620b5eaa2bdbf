// The studio's toolbar over the store: the workspace, the About switch, what holds the page and
// the session file's state are read through selectors; the commands come from the studio.
import { useSessionDirty } from '../saving/useSessionDirty';
import {
  correctionStatus,
  selectAboutOpen,
  selectAutosaving,
  selectConnection,
  selectFileWork,
  selectInShell,
  selectLeadRecording,
  selectSessionFile,
  selectSong,
  selectStudioView,
  selectWorking,
  selectWorkspace,
  shellStatusOf,
  useSelector,
  useSongSetters,
} from '../store';
import { SessionToolbar } from './SessionToolbar';
import { useStudioContext } from './studioContext';

export function StudioToolbar() {
  const workspace = useSelector(selectWorkspace);
  const aboutOpen = useSelector(selectAboutOpen);
  const fileWork = useSelector(selectFileWork);
  const working = useSelector(selectWorking);
  const autosaving = useSelector(selectAutosaving);
  const hasRecording = useSelector(selectLeadRecording) !== null;
  const { workspace: setWorkspace, aboutOpen: setAboutOpen, exportOpen: setExportOpen, pathDialog: setPathDialog } = useSongSetters();
  const inShell = useSelector(selectInShell);
  const connection = useSelector(selectConnection);
  const { cancelFailure } = useSelector(selectStudioView);
  const { path: sessionPath, statusText, progressText, error: sessionError, autosaveError, lastSavedAt } = useSelector(selectSessionFile);
  const song = useSelector(selectSong);
  const { persistence, save, requestAction, update } = useStudioContext();
  const dirty = useSessionDirty(persistence);
  return (
    <SessionToolbar
      inShell={inShell}
      working={working}
      fileWork={fileWork}
      hasRecording={hasRecording}
      sessionPath={sessionPath}
      statusText={statusText}
      progressText={progressText}
      autosaving={autosaving}
      lastSavedAt={lastSavedAt}
      dirty={dirty}
      sessionError={sessionError}
      autosaveError={autosaveError}
      shellStatus={shellStatusOf(inShell, connection, cancelFailure)}
      workspace={workspace}
      aboutOpen={aboutOpen}
      update={update.state}
      correction={correctionStatus(song)}
      onRequest={requestAction}
      onSave={(saveAs) => void save(saveAs)}
      onOpenByPath={() => setPathDialog('session')}
      onExport={() => setExportOpen(true)}
      onWorkspace={setWorkspace}
      onAbout={() => setAboutOpen((value) => !value)}
      onCheckForUpdate={() => update.checkForUpdate(true)}
    />
  );
}
