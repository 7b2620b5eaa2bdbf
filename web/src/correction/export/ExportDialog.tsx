// The export dialog: a modal around the export panel. Closing it leaves a running export going.
import { Button, Icon, Modal } from '../../ui';
import { ExportPanel, type ExportPanelProps } from './ExportPanel';

export function ExportDialog({ onClose, ...panel }: ExportPanelProps & { onClose: () => void }) {
  return (
    <Modal labelledBy="export-dialog-title" className="export-dialog studio-focus" onClose={onClose}>
      <div className="export-dialog-head">
        <Icon name="export" />
        <h2 id="export-dialog-title">Export</h2>
        <Button variant="ghost" icon="cancel" aria-label="Close export" data-dialog-focus onClick={onClose} />
      </div>
      <ExportPanel {...panel} />
    </Modal>
  );
}
