// The export's choices, the checks that stand before it, and its progress and outcome.
import { useEffect, useId, useRef, useState } from 'react';
import { pathInFolder } from '../../domain/paths';
import type { ExportView, RenderView } from '../../domain/session';
import { Alert, Button, PanelHead, ProgressBar, SelectField, Toggle } from '../../ui';
import { CONTENT_CHOICES, FORMATS, PLAIN_OPTIONS, contentOf, type ExportFormat, type ExportOptions, type ExportRange } from './formats';
import {
  defaultFileName,
  effectiveRange,
  exportButtonText,
  exportEnabled,
  noteUnderButton,
  summaryLine,
  type RangeChoice,
} from './panelRules';
import { DESTINATION_LABEL, EXAMPLE_FOLDER, EFFECTS_DESCRIPTION, OUTPUT_HELP, SAVED_TITLE, SINGERS_NOTE } from './texts';
import type { MixChains } from './exportChains';
import type { ExportTiming } from './timing';
import { TimingView } from './TimingView';

export interface ExportPanelProps {
  view: ExportView;
  render: RenderView;
  hasAudio: boolean;
  hasBacking: boolean;
  loop: ExportRange | null;
  sampleRateHz: number | null;
  /** The lead's channel count, or 2 when unmuted singers are mixed with it. */
  vocalChannels: number;
  /** The harmony tracks that are not muted: a corrected vocal carries them panned beside it. */
  harmonyVoices: number;
  /** The mix's chains: an active one the export renders through makes the file stereo. */
  chains?: MixChains;
  additionalVocals: number;
  timing: ExportTiming | null;
  /** The lead's file name, for the suggested destination. */
  fileName: string | null;
  /** Without a save dialog the panel asks for the destination itself. */
  hasDialog: boolean;
  /** Where the typed destination goes first: the folder of the lead's typed path, if known. */
  folder?: string | null;
  onExport?: (options: ExportOptions, destination: string | null) => void;
}

export function ExportPanel(props: ExportPanelProps) {
  const { view, hasBacking, loop, timing } = props;
  const [chosen, setChosen] = useState<Omit<ExportOptions, 'range'>>(PLAIN_OPTIONS);
  const [rangeChoice, setRangeChoice] = useState<RangeChoice>('song');
  const options: ExportOptions = { ...chosen, range: effectiveRange(rangeChoice, loop) };
  const busy = view.kind === 'busy';
  const inputs = { options, view, render: props.render, hasAudio: props.hasAudio, hasBacking, sampleRateHz: props.sampleRateHz, canExport: props.onExport !== undefined };
  const enabled = exportEnabled(inputs);
  const note = noteUnderButton(inputs);
  const id = useId();

  // The typed destination follows the suggestion until the user changes it. A bare name would be
  // refused, so without a known folder the field starts empty and shows an example instead.
  const name = defaultFileName(props.fileName, options);
  const suggested = pathInFolder(props.folder ?? null, name);
  const [destination, setDestination] = useState(suggested);
  const lastSuggested = useRef(suggested);
  useEffect(() => {
    const previous = lastSuggested.current;
    lastSuggested.current = suggested;
    setDestination((typed) => (typed === previous ? suggested : typed));
  }, [suggested]);

  const showTiming = timing !== null && (busy || view.kind === 'done' || view.kind === 'error');
  return (
    <section className="panel export-panel" aria-labelledby={`${id}-output`}>
      <PanelHead title="Output" id={`${id}-output`} help={OUTPUT_HELP} />
      <div className="panel-body">
        <SelectField
          id={`${id}-content`}
          label="Content"
          value={contentOf(chosen)}
          disabled={busy}
          options={CONTENT_CHOICES.map((choice) => ({ value: choice.id, label: choice.label, disabled: choice.instrumental && !hasBacking }))}
          onChange={(value) => {
            const choice = CONTENT_CHOICES.find((entry) => entry.id === value)!;
            setChosen((current) => ({ ...current, vocal: choice.vocal, instrumental: choice.instrumental }));
          }}
        />
        <Toggle
          id={`${id}-effects`}
          label="Effects"
          checked={chosen.effects}
          disabled={busy}
          description={EFFECTS_DESCRIPTION}
          onChange={(effects) => setChosen((current) => ({ ...current, effects }))}
        />
        <SelectField
          id={`${id}-format`}
          label="Format"
          value={chosen.format}
          disabled={busy}
          options={FORMATS.map((format) => ({ value: format.key, label: format.label }))}
          onChange={(value) => setChosen((current) => ({ ...current, format: value as ExportFormat }))}
        />
        {loop === null ? null : (
          <SelectField
            id={`${id}-range`}
            label="Range"
            value={rangeChoice}
            disabled={busy}
            options={[
              { value: 'song', label: 'Whole song' },
              { value: 'loop', label: 'Loop selection' },
            ]}
            onChange={(value) => setRangeChoice(value as RangeChoice)}
          />
        )}
        {props.hasDialog ? null : (
          <label className="field" htmlFor={`${id}-destination`}>
            <span className="field-label">{DESTINATION_LABEL}</span>
            <input
              id={`${id}-destination`}
              className="select"
              value={destination}
              placeholder={`${EXAMPLE_FOLDER}/${name}`}
              disabled={busy}
              spellCheck={false}
              onChange={(event) => setDestination(event.currentTarget.value)}
            />
          </label>
        )}
        <p className="export-summary">{summaryLine(options, props.vocalChannels, props.harmonyVoices, props.chains)}</p>
        {props.additionalVocals > 0 ? <p className="control-hint">{SINGERS_NOTE}</p> : null}
        {busy ? (
          <ProgressBar value={null} label={view.phase ?? 'Exporting'} />
        ) : (
          <div className="btn-row">
            <Button
              icon="export"
              variant={enabled ? 'primary' : undefined}
              disabled={!enabled}
              onClick={() => props.onExport?.(options, props.hasDialog ? null : destination)}
            >
              {exportButtonText(options)}
            </Button>
          </div>
        )}
        {showTiming ? <TimingView timing={timing} failed={view.kind === 'error'} /> : null}
        {note === null ? null : <p className="faint export-note">{note}</p>}
        {view.kind === 'done' ? (
          <Alert tone="info" title={SAVED_TITLE}>
            <span className="mono">{view.outputPath}</span>
          </Alert>
        ) : null}
        {view.kind === 'error' ? (
          <Alert tone="danger" title={view.title}>
            {view.detail}
          </Alert>
        ) : null}
      </div>
    </section>
  );
}
