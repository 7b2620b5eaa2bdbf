// The lead vocal's panel on the tracks page: import (chooser or typed path), analysis, cancel.
import type { ReactNode } from 'react';
import type { SongMarker } from '../domain/audio';
import type { AnalysisView, RecordingView } from '../domain/session';
import { Alert, Button, Chip, Disclosure, PanelHead } from '../ui';
import { SectionPicker, sectionsSummary } from './SectionPicker';

/** The song sections the lead is left out of, and where to report a change. */
export interface LeadSections {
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
  recording, analysis, enabled, analyseEnabled, busy, onImport, onPathImport, onAnalyse, onCancel, badge, sections, children,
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
  sections?: LeadSections;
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
        {recording.kind !== 'ready' || sections === undefined ? null : (
          <Disclosure summary={sectionsSummary(sections.markers, sections.off)} className="lead-sections">
            <SectionPicker
              markers={sections.markers}
              off={sections.off}
              name="the lead"
              empty="Add song markers above the piano roll to choose sections. Until then the lead sings throughout."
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
        {children}
      </div>
    </section>
  );
}
