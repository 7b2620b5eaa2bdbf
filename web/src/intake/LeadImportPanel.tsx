// The lead vocal's panel on the tracks page: import (chooser or typed path), analysis, cancel.
import type { ReactNode } from 'react';
import type { AnalysisView, RecordingView } from '../domain/session';
import { Alert, Button, Chip, PanelHead } from '../ui';

export function LeadImportPanel({
  recording, analysis, enabled, analyseEnabled, busy, onImport, onPathImport, onAnalyse, onCancel, badge, children,
}: {
  recording: RecordingView;
  analysis: AnalysisView;
  enabled: boolean;
  analyseEnabled: boolean;
  busy: boolean;
  onImport?: () => void;
  onPathImport: () => void;
  onAnalyse: () => void;
  onCancel: () => void;
  /** The corrected render's state, shown in the header. */
  badge?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="panel lead-import" aria-labelledby="lead-import-title">
      <PanelHead title="Lead vocal" id="lead-import-title">
        {recording.kind === 'ready' ? <Chip tone="ok">{recording.audio.fileName}</Chip> : null}
        {analysis.kind === 'ready' ? <Chip tone="ok">{`${analysis.analysis.notes.length} notes`}</Chip> : null}
        {badge}
      </PanelHead>
      <div className="panel-body">
        {recording.kind === 'error' ? (
          <Alert tone="danger" title={recording.title}>
            {recording.detail}
          </Alert>
        ) : null}
        {analysis.kind === 'error' ? (
          <Alert tone="danger" title={analysis.title}>
            {analysis.detail}
          </Alert>
        ) : null}
        <div className="btn-row">
          {onImport === undefined ? null : (
            <Button icon="import" disabled={!enabled} onClick={onImport}>
              Import vocal…
            </Button>
          )}
          <Button disabled={!enabled} onClick={onPathImport}>
            Import by path…
          </Button>
          <Button icon="tuning" disabled={!analyseEnabled} onClick={onAnalyse}>
            Analyse
          </Button>
          {busy ? (
            <Button icon="cancel" onClick={onCancel}>
              Cancel
            </Button>
          ) : null}
        </div>
        {children}
      </div>
    </section>
  );
}
