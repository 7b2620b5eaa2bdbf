// "Save your session first?": asked before an action would drop unsaved changes.
import { confirmSaveLabel, confirmText, type SessionAction } from '../domain/frame';
import { Alert, Button, Modal } from '../ui';

export function SavePrompt({
  action, sessionPath, sessionError, working, onSave, onDiscard, onCancel,
}: {
  action: SessionAction;
  sessionPath: string | null;
  sessionError: string | null;
  working: boolean;
  onSave: () => void;
  onDiscard: () => void;
  onCancel: () => void;
}) {
  return (
    <Modal
      labelledBy="session-confirm-title"
      className="session-confirm studio-focus"
      onClose={() => {
        if (!working) onCancel();
      }}
    >
      <div className="panel-body">
        <h2 id="session-confirm-title">Save your session first?</h2>
        {action === 'update' && sessionError !== null ? (
          <Alert tone="danger" title="Update">
            {sessionError}
          </Alert>
        ) : null}
        <p>{confirmText(action, sessionPath)}</p>
        <div className="btn-row">
          <Button variant="primary" disabled={working} onClick={onSave}>
            {confirmSaveLabel(action)}
          </Button>
          <Button disabled={working} onClick={onDiscard}>
            Continue without saving
          </Button>
          <Button disabled={working} data-dialog-focus onClick={onCancel}>
            Cancel
          </Button>
        </div>
      </div>
    </Modal>
  );
}
