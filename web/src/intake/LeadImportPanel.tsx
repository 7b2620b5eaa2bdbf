// The lead vocal's panel on the tracks page: its four states (empty, importing, ready, error), the
// ways in (the window's chooser, a typed path), cancel, and the sections the lead sings in.
import type { ReactNode } from 'react';
import type { SongMarker } from '../domain/audio';
import type { RecordingView } from '../domain/session';
import { Alert, Button, Disclosure, PanelHead, ProgressBar } from '../ui';
import { LEAD_HELP, LEAD_SECTIONS_EMPTY, leadPanelState } from './leadPanelView';
import { SectionPicker, sectionsSummary } from './SectionPicker';

/** The song sections the lead is left out of, and where to report a change. */
interface LeadSections {
  markers: readonly SongMarker[];
  off: readonly string[];
  onChange: (off: string[]) => void;
}

/** The mix with the lead's off sections; the key is left out when no section is off. */
export function withLeadOff<T extends { leadOffSections?: string[] }>(mix: T, off: readonly string[]): T {
  const { leadOffSections: _old, ...rest } = mix;
  return (off.length === 0 ? rest : { ...rest, leadOffSections: [...off] }) as T;
}

export function LeadImportPanel({
  recording, enabled, onImport, onPathImport, onCancel, badge, controls, sections, children,
}: {
  recording: RecordingView;
  enabled: boolean;
  /** The window's chooser; absent where there is none (serve mode). */
  onImport?: () => void;
  onPathImport: () => void;
  onCancel: () => void;
  /** The corrected render's state, shown beside the file. */
  badge?: ReactNode;
  /** The lead's track controls. */
  controls?: ReactNode;
  sections?: LeadSections;
  children?: ReactNode;
}) {
  const state = leadPanelState(recording);
  const help = LEAD_HELP.map((text) => <p key={text}>{text}</p>);
  let body: ReactNode;
  switch (state.kind) {
    case 'empty':
      body = (
        <>
          <div className="lead-file">
            <strong className="lead-file-name">{state.name}</strong>
            <span className="lead-file-detail faint">{state.detail}</span>
          </div>
          <div className="btn-row">
            {onImport === undefined ? null : (
              <Button variant="primary" icon="import" disabled={!enabled} onClick={onImport}>
                Open audio…
              </Button>
            )}
            <Button variant="ghost" disabled={!enabled} onClick={onPathImport}>
              By path…
            </Button>
          </div>
          <p className="inspector-note">{state.note}</p>
        </>
      );
      break;
    case 'importing':
      body = (
        <>
          <div className="lead-file">
            <strong className="lead-file-name">{state.name}</strong>
          </div>
          <ProgressBar value={null} label="Reading" detail={state.name} />
          <div className="btn-row">
            <Button icon="cancel" onClick={onCancel}>
              Cancel
            </Button>
          </div>
          <p className="inspector-note">{state.note}</p>
        </>
      );
      break;
    case 'ready':
      body = (
        <>
          <div className="lead-file">
            <strong className="lead-file-name" title={state.name}>
              {state.name}
            </strong>
            {badge}
            <span className="lead-file-detail faint">{state.detail}</span>
          </div>
          <div className="btn-row">
            {onImport === undefined ? null : (
              <Button disabled={!enabled} onClick={onImport}>
                Replace…
              </Button>
            )}
            <Button variant="ghost" disabled={!enabled} onClick={onPathImport}>
              Replace by path…
            </Button>
          </div>
          {controls}
          {sections === undefined ? null : (
            <Disclosure summary={sectionsSummary(sections.markers, sections.off)} className="lead-sections">
              <SectionPicker
                markers={sections.markers}
                off={sections.off}
                name="the lead"
                empty={LEAD_SECTIONS_EMPTY}
                disabled={!enabled}
                onChange={sections.onChange}
              />
              {sections.off.length === 0 ? null : (
                <Button variant="ghost" disabled={!enabled} onClick={() => sections.onChange([])}>
                  Sing everywhere
                </Button>
              )}
            </Disclosure>
          )}
        </>
      );
      break;
    case 'error':
      body = (
        <>
          <div className="lead-file">
            {state.name === null ? null : <strong className="lead-file-name">{state.name}</strong>}
            <span className="lead-file-detail faint">{state.detail}</span>
          </div>
          <Alert tone="danger" title={state.title}>
            {state.message}
          </Alert>
          <div className="btn-row">
            {onImport === undefined ? null : (
              <Button disabled={!enabled} onClick={onImport}>
                Choose another file…
              </Button>
            )}
            <Button variant="ghost" disabled={!enabled} onClick={onPathImport}>
              By path…
            </Button>
          </div>
        </>
      );
      break;
  }
  return (
    <section className="panel lead-import" aria-labelledby="lead-import-title" data-state={state.kind}>
      <PanelHead title="Lead vocal" id="lead-import-title" help={help} />
      <div className="panel-body">
        {body}
        {children}
      </div>
    </section>
  );
}
