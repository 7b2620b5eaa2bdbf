// Type a path where no file chooser exists (serve mode) or where typing is quicker.
import { useId, useState } from 'react';
import { Button, Modal } from '../ui';
import { PATH_DIALOG_TEXTS, type PathPurpose } from './pathDialogTexts';

export type { PathPurpose } from './pathDialogTexts';

export function OpenByPathDialog({
  purpose, initialPath = '', onClose, onChoose,
}: { purpose: PathPurpose; initialPath?: string; onClose: () => void; onChoose: (path: string) => void }) {
  const [path, setPath] = useState(initialPath);
  const titleId = useId();
  const fieldId = useId();
  const hintId = useId();
  const texts = PATH_DIALOG_TEXTS[purpose];
  const typed = path.trim();
  return (
    <Modal labelledBy={titleId} className="audio-preview path-dialog studio-focus" onClose={onClose}>
      <form
        className="panel-body"
        data-purpose={purpose}
        onSubmit={(event) => {
          event.preventDefault();
          if (typed !== '') onChoose(typed);
        }}
      >
        <h2 id={titleId}>{texts.title}</h2>
        <p id={hintId} className="faint">
          {texts.hint}
        </p>
        <label className="field" htmlFor={fieldId}>
          <span className="field-label">{texts.field}</span>
          <input
            id={fieldId}
            className="select"
            data-dialog-focus
            aria-describedby={hintId}
            placeholder={texts.placeholder}
            spellCheck={false}
            autoComplete="off"
            value={path}
            onChange={(event) => setPath(event.currentTarget.value)}
          />
        </label>
        <div className="btn-row">
          <Button onClick={onClose}>Cancel</Button>
          <Button type="submit" variant="primary" disabled={typed === ''}>
            {texts.submit}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
