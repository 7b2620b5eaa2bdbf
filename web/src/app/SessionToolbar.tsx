// The bar at the top of the studio: menus, the session's name and state, the workspace switch,
// the correction and connection status and the export button. Everything it shows is the
// frame's state; every action is a frame callback.
import {
  autosaveText,
  fileMenuItems,
  fullStatus,
  identityTooltip,
  installItemText,
  sessionTitle,
  shellTooltip,
  SHORTCUT_TEXT,
  updateErrorText,
  updateItemDisabled,
  updateItemText,
  visibleStatus,
  type SessionAction,
  type ShellStatus,
  type UpdateState,
  type Workspace,
} from '../domain/frame';
import { Alert, Button, Icon, MenuItem, MenuSeparator, ToolbarMenu, type IconName } from '../ui';
import { AppLogo, ThemeToggle } from './Chrome';

interface SessionToolbarProps {
  inShell: boolean;
  working: boolean;
  fileWork: boolean;
  hasRecording: boolean;
  sessionPath: string | null;
  statusText: string;
  progressText: string | null;
  autosaving: boolean;
  lastSavedAt: number | null;
  dirty: boolean;
  sessionError: string | null;
  autosaveError: string | null;
  shellStatus: ShellStatus;
  workspace: Workspace;
  aboutOpen: boolean;
  update: UpdateState;
  correction: { problem: boolean; updating: boolean; title: string };
  onRequest: (action: SessionAction) => void;
  onSave: (saveAs: boolean) => void;
  onOpenByPath: () => void;
  onExport: () => void;
  onWorkspace: (workspace: Workspace) => void;
  onAbout: () => void;
  onCheckForUpdate: () => void;
}

const WORKSPACES: [Workspace, string, IconName][] = [
  ['tracks', 'Tracks', 'wave'],
  ['piano', 'Piano roll', 'notes'],
  ['chain', 'Chain', 'chain'],
];

export function SessionToolbar(props: SessionToolbarProps) {
  const { dirty, hasRecording, sessionPath, shellStatus, update } = props;
  const status = {
    statusText: props.statusText,
    progressText: props.progressText,
    autosaving: props.autosaving,
    working: props.working,
    dirty,
    sessionPath,
  };
  const visible = visibleStatus(status);
  const full = fullStatus(status);
  const tooltip = identityTooltip(status);
  const lastSaved = props.lastSavedAt === null ? null : new Date(props.lastSavedAt).toLocaleTimeString();
  const autosave = autosaveText(sessionPath, lastSaved);
  const items = fileMenuItems({ inShell: props.inShell, hasRecording, working: props.working, fileWork: props.fileWork });
  const actions: Record<string, () => void> = {
    new: () => props.onRequest('new'),
    open: () => props.onRequest('open'),
    'open-path': props.onOpenByPath,
    save: () => props.onSave(false),
    'save-as': () => props.onSave(true),
    export: props.onExport,
  };
  const saveDisabled = items.find((item) => item.id === 'save')!.disabled;
  const installText = installItemText(update);
  const updateError = updateErrorText(update);
  const { correction } = props;

  return (
    <header className="session-toolbar" aria-label="Session and workspace">
      <div className="toolbar-start">
        <h1 className="studio-brand">
          <AppLogo height={12} />
          <span className="studio-brand-text">Varelune</span>
        </h1>
        <ToolbarMenu label="File">
          {items
            .filter((item) => item.shown)
            .flatMap((item) => {
              const row = (
                <MenuItem
                  key={item.id}
                  {...(item.icon === null ? {} : { icon: item.icon })}
                  {...(item.shortcut === null ? {} : { shortcut: item.shortcut })}
                  disabled={item.disabled}
                  onClick={actions[item.id]}
                >
                  {item.label}
                </MenuItem>
              );
              return item.separated ? [<MenuSeparator key={`${item.id}-rule`} />, row] : [row];
            })}
        </ToolbarMenu>
        <Button
          variant="ghost"
          icon="save"
          aria-label="Save"
          title={`Save (${SHORTCUT_TEXT.save})`}
          disabled={saveDisabled}
          onClick={() => props.onSave(false)}
        />
        <div className="session-identity" data-dirty={dirty ? '' : undefined} title={tooltip ?? undefined}>
          <span className="session-title">{sessionTitle(sessionPath, hasRecording)}</span>
          <span className="session-name" role="status">
            {visible !== '' ? visible : <span className="sr-only">{full}</span>}
            {dirty ? <span className="sr-only"> · Unsaved changes</span> : null}
          </span>
          {hasRecording ? (
            <span
              className="autosave-status"
              role="img"
              aria-label={autosave}
              title={autosave}
              data-on={sessionPath !== null ? '' : undefined}
            >
              <Icon name="clock" size={12} />
            </span>
          ) : null}
        </div>
      </div>
      <div className="segmented workspace-view" role="group" aria-label="Workspace">
        {WORKSPACES.map(([value, label, icon]) => (
          <Button
            key={value}
            variant="ghost"
            icon={icon}
            aria-pressed={props.workspace === value}
            onClick={() => props.onWorkspace(value)}
          >
            <span className="seg-label">{label}</span>
          </Button>
        ))}
      </div>
      <div className="toolbar-end">
        {correction.problem || correction.updating ? (
          <button
            type="button"
            className="correction-status"
            data-state={correction.problem ? 'attention' : 'working'}
            title={correction.title}
            aria-label={correction.title}
            onClick={() => props.onWorkspace('tracks')}
          >
            <Icon name={correction.problem ? 'warning' : 'spinner'} size={13} />
            <span className="shell-text">{correction.problem ? 'Correction problem' : 'Updating'}</span>
          </button>
        ) : null}
        <div
          className="shell-status"
          data-state={shellStatus.state}
          role="status"
          aria-live="polite"
          title={shellTooltip(shellStatus)}
        >
          <span className="shell-dot" aria-hidden="true" />
          <span className="shell-text">{shellStatus.text}</span>
        </div>
        <Button
          variant="ghost"
          icon="export"
          className="toolbar-export"
          title={`Export (${SHORTCUT_TEXT.export})`}
          aria-haspopup="dialog"
          onClick={props.onExport}
        >
          <span className="seg-label">Export</span>
        </Button>
        <ToolbarMenu label="Settings" icon="settings" iconOnly align="end" closeOnAction={false}>
          <ThemeToggle />
          <MenuSeparator />
          {props.inShell ? (
            <>
              <MenuItem disabled={updateItemDisabled(update)} onClick={props.onCheckForUpdate}>
                {updateItemText(update)}
              </MenuItem>
              {updateError === null ? null : (
                <p className="update-menu-error" role="status">
                  {updateError}
                </p>
              )}
              {installText === null ? null : (
                <MenuItem onClick={() => props.onRequest('update')}>{installText}</MenuItem>
              )}
              <MenuSeparator />
            </>
          ) : null}
          <MenuItem icon="info" aria-expanded={props.aboutOpen} onClick={props.onAbout}>
            About Varelune
          </MenuItem>
        </ToolbarMenu>
      </div>
      {props.autosaveError === null ? null : (
        <div className="session-error" role="alert">
          {props.autosaveError}
        </div>
      )}
      {props.sessionError === null ? null : (
        <div className="session-error">
          <Alert tone="danger" title="Session">
            {props.sessionError}
          </Alert>
        </div>
      )}
    </header>
  );
}
