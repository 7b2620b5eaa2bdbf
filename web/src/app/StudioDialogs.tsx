// The dialogs over the studio, read from the studio's context.
import { useMemo } from 'react';
import { ExportDialog } from '../correction/export';
import { AudioPreviewDialog } from '../intake/AudioPreviewDialog';
import { OpenByPathDialog } from '../intake/OpenByPathDialog';
import { SavePrompt } from './SavePrompt';
import {
  selectBacking,
  selectHarmonyTracks,
  selectLeadRecording,
  selectLoop,
  selectMix,
  selectSessionFile,
  selectSingers,
  selectStudioView,
  selectWorking,
  useLeadView,
  useSelector,
  useSongSetters,
} from '../store';
import { mixChains } from './chainScreen';
import { useStudioContext } from './studioContext';


/** The dialogs over the studio: the save prompt, the export, the typed paths and the audio preview. */
export function StudioDialogs() {
  const { exportOpen, leadFolder, pathDialog, previewPath, previewPurpose, pendingConfirm } = useSelector(selectStudioView);
  const {
    exportOpen: setExportOpen, pathDialog: setPathDialog, previewPath: setPreviewPath, previewPurpose: setPreviewPurpose,
    pendingConfirm: setPendingConfirm,
  } = useSongSetters();
  const view = useLeadView();
  const recording = useSelector(selectLeadRecording);
  const loop = useSelector(selectLoop);
  const singers = useSelector(selectSingers);
  const singerCount = singers.length;
  const working = useSelector(selectWorking);
  const { pathPrompt, path: sessionPath, error: sessionError } = useSelector(selectSessionFile);
  const backing = useSelector(selectBacking);
  const harmonies = useSelector(selectHarmonyTracks);
  const mix = useSelector(selectMix);
  const chains = useMemo(() => mixChains(mix), [mix]);
  const exportTiming = useSelector((state) => state.exportTiming);
  const {
    hasChooser, chooseAudio, onImportHarmony, persistence, importChosen, addVocalTrack, save, open, runExport, performAction,
  } = useStudioContext();
  return (
    <>
        {pendingConfirm === null ? null : (
          <SavePrompt
            action={pendingConfirm}
            sessionPath={sessionPath}
            sessionError={sessionError}
            working={working}
            onSave={async () => {
              const action = pendingConfirm;
              if (await save(false)) void performAction(action);
            }}
            onDiscard={() => void performAction(pendingConfirm)}
            onCancel={() => setPendingConfirm(null)}
          />
        )}
        {exportOpen ? (
          <ExportDialog
            onClose={() => setExportOpen(false)}
            view={view.exportState}
            render={view.render}
            hasAudio={recording !== null}
            hasBacking={backing !== null}
            loop={loop}
            sampleRateHz={recording?.sampleRateHz ?? null}
            vocalChannels={singers.some((track) => !track.mute) ? 2 : (recording?.channels ?? 1)}
            harmonyVoices={harmonies.filter((track) => !track.mute).length}
            chains={chains}
            additionalVocals={singerCount}
            timing={exportTiming}
            fileName={recording?.fileName ?? null}
            hasDialog={hasChooser}
            folder={leadFolder}
            onExport={runExport}
          />
        ) : null}
        {pathDialog === null ? null : (
          <OpenByPathDialog
            purpose={pathDialog}
            onClose={() => setPathDialog(null)}
            onChoose={(path) => {
              const purpose = pathDialog;
              setPathDialog(null);
              if (purpose === 'session') void open(path, false);
              else if (purpose === 'singer') void addVocalTrack(path);
              else if (purpose === 'harmony') onImportHarmony(path);
              else if (purpose === 'vocal' || purpose === 'backing') {
                setPreviewPurpose(purpose);
                setPreviewPath(path);
              }
            }}
          />
        )}
        {pathPrompt === null ? null : (
          <OpenByPathDialog
            purpose={pathPrompt.kind === 'save' ? 'save-session' : 'session'}
            initialPath={pathPrompt.kind === 'save' ? pathPrompt.defaultPath : ''}
            onClose={() => persistence.answerPathPrompt(null)}
            onChoose={(path) => persistence.answerPathPrompt(path)}
          />
        )}
        {previewPath === null ? null : (
          <AudioPreviewDialog
            path={previewPath}
            purpose={previewPurpose}
            onClose={() => setPreviewPath(null)}
            onChooseAnother={() => {
              setPreviewPath(null);
              if (hasChooser) void chooseAudio(previewPurpose);
              else setPathDialog(previewPurpose);
            }}
            onImport={(path) => void importChosen(path)}
          />
        )}
    </>
  );
}
