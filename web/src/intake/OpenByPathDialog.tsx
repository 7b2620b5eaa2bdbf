// Type a path where no file chooser exists (serve mode) or where typing is quicker.
import { useId, useState } from 'react';
import type { PathPurpose } from '../domain/frame';
import { Button, Modal } from '../ui';

export type { PathPurpose };

const TITLES: Record<PathPurpose, string> = {
  session: 'Open a session by path',
  'save-session': 'Save the session by path',
  vocal: 'Import a vocal by path',
  backing: 'Choose an instrumental by path',
  singer: 'Add a vocal by path',
  harmony: 'Import a harmony by path',
  rvc: 'Connect an RVC folder by path',
};

const PLACEHOLDERS: Partial<Record<PathPurpose, string>> = {
  session: '/home/you/Music/vocal.vlsession',
  'save-session': '/home/you/Music/vocal.vlsession',
  rvc: '/home/you/rvc-voice',
};

const BUTTONS: Partial<Record<PathPurpose, string>> = { session: 'Open', 'save-session': 'Save', rvc: 'Connect' };

export function OpenByPathDialog({
  purpose, initialPath = '', onClose, onChoose,
}: { purpose: PathPurpose; initialPath?: string; onClose: () => void; onChoose: (path: string) => void }) {
  const [path, setPath] = useState(initialPath);
  const titleId = useId();
  const fieldId = useId();
  const typed = path.trim();
  return (
    <Modal labelledBy={titleId} className="path-dialog studio-focus" onClose={onClose}>
      <form
        className="panel-body"
        onSubmit={(event) => {
          event.preventDefault();
          if (typed !== '') onChoose(typed);
        }}
      >
        <h2 id={titleId}>{TITLES[purpose]}</h2>
        <label className="field" htmlFor={fieldId}>
          <span className="field-label">{purpose === 'rvc' ? 'Folder path' : 'File path'}</span>
          <input
            id={fieldId}
            className="select"
            data-dialog-focus
            placeholder={PLACEHOLDERS[purpose] ?? '/home/you/Downloads/vocal.wav'}
            value={path}
            onChange={(event) => setPath(event.currentTarget.value)}
          />
        </label>
        <div className="btn-row">
          <Button type="submit" variant="primary" disabled={typed === ''}>
            {BUTTONS[purpose] ?? 'Choose'}
          </Button>
          <Button onClick={onClose}>Cancel</Button>
        </div>
      </form>
    </Modal>
  );
}
