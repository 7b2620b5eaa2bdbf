// The building blocks of every track panel: the file head and the settings disclosure, which
// the tracks page's settings dialog always shows open.
import { createContext, useContext, useState, type ReactNode } from 'react';
import { Button, Icon, MenuItem, MenuSeparator, Tip, ToolbarMenu } from '../ui';

/** Set inside the settings dialog: every disclosure there stays open. */
export const SettingsDialogContext = createContext(false);

interface TrackHeadProps {
  kind: 'vocal' | 'instrumental' | 'harmony';
  title: string;
  file: string | null;
  detail?: string;
  help?: string;
  badge?: ReactNode;
  enabled: boolean;
  onReplace?: () => void;
  onReplacePath?: () => void;
  onRemove?: () => void;
}

export function TrackHead({ kind, title, file, detail, help, badge, enabled, onReplace, onReplacePath, onRemove }: TrackHeadProps) {
  const hasMenu = onReplace !== undefined || onReplacePath !== undefined || onRemove !== undefined;
  return (
    <div className="track-head" data-kind={kind}>
      <span className="track-tile" aria-hidden="true">
        <Icon name={kind === 'instrumental' ? 'notes' : 'wave'} size={14} />
      </span>
      <h3 className="track-head-title">{title}</h3>
      {help !== undefined || detail !== undefined ? (
        <Tip label={`About ${title.toLowerCase()}`}>
          {file === null ? null : <b>{file}</b>}
          {detail === undefined ? null : <span> {detail}</span>}
          {help === undefined ? null : <span> {help}</span>}
        </Tip>
      ) : null}
      {badge}
      <span className="track-file faint" title={file ?? undefined}>
        {file ?? 'No recording'}
      </span>
      {hasMenu ? (
        <ToolbarMenu label={`${title} file options`} icon="more" iconOnly>
          {onReplace === undefined ? null : (
            <MenuItem disabled={!enabled} onClick={onReplace}>
              Replace…
            </MenuItem>
          )}
          {onReplacePath === undefined ? null : (
            <MenuItem disabled={!enabled} onClick={onReplacePath}>
              Replace by path…
            </MenuItem>
          )}
          {onRemove === undefined ? null : (
            <>
              <MenuSeparator />
              <MenuItem disabled={!enabled} onClick={onRemove}>
                Remove
              </MenuItem>
            </>
          )}
        </ToolbarMenu>
      ) : null}
    </div>
  );
}

export function TrackControls({ name, mix, children }: { name: string; mix?: ReactNode; children: ReactNode }) {
  const inDialog = useContext(SettingsDialogContext);
  const [open, setOpen] = useState(false);
  const shown = inDialog || open;
  const heading = `${name} settings`;
  return (
    <section className="track-controls">
      {mix}
      <div className="track-controls-head">
        <h4>{heading}</h4>
        {inDialog ? null : (
          <Button
            variant="ghost"
            aria-label={heading}
            aria-expanded={open}
            title={`${open ? 'Hide' : 'Show'} ${name.toLowerCase()} settings`}
            onClick={() => setOpen((value) => !value)}
          >
            {open ? 'Hide' : 'Show'}
          </Button>
        )}
      </div>
      {shown ? <div className="track-controls-body">{children}</div> : null}
    </section>
  );
}
