// The studio's toolbar over the store: the workspace, the About switch and what holds the page
// are read through selectors; the session's name and state and the commands come from the studio.
import {
  correctionStatus,
  selectAboutOpen,
  selectAutosaving,
  selectFileWork,
  selectLeadRecording,
  selectWorking,
  selectWorkspace,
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
  const {
    inShell, shellStatus, sessionPath, statusText, progressText, sessionError, autosaveError, lastSavedAt, dirty, record, save,
    requestAction, update,
  } = useStudioContext();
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
      shellStatus={shellStatus}
      workspace={workspace}
      aboutOpen={aboutOpen}
      update={update.state}
      correction={correctionStatus(record)}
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
