// Listen before importing: names the chosen file and lets the user import it or pick another.
import { useId } from 'react';
import { Button, Modal } from '../ui';

export function AudioPreviewDialog({
  path, purpose, onClose, onChooseAnother, onImport,
}: {
  path: string;
  purpose: 'vocal' | 'backing';
  onClose: () => void;
  onChooseAnother: () => void;
  onImport: (path: string) => void;
}) {
  const titleId = useId();
  return (
    <Modal labelledBy={titleId} className="preview-dialog studio-focus" onClose={onClose}>
      <div className="panel-body">
        <h2 id={titleId}>{purpose === 'vocal' ? 'Import this vocal?' : 'Use this instrumental?'}</h2>
        <p className="mono">{path}</p>
        <div className="btn-row">
          <Button variant="primary" data-dialog-focus onClick={() => onImport(path)}>
            {purpose === 'vocal' ? 'Import vocal' : 'Use instrumental'}
          </Button>
          <Button onClick={onChooseAnother}>Choose another file…</Button>
          <Button onClick={onClose}>Cancel</Button>
        </div>
      </div>
    </Modal>
  );
}
