// The lead's correction choices; every change is an edit, and the amount slider's moves in a
// row form one undo step.
import type { TuningSettings } from '../domain/audio';
import type { RenderView } from '../domain/session';
import { Alert, Button, Chip, PanelHead, Slider } from '../ui';

function renderChip(render: RenderView) {
  switch (render.kind) {
    case 'rendering':
      return <Chip tone="busy">Rendering</Chip>;
    case 'current':
      return <Chip tone="ok">Applied</Chip>;
    case 'stale':
      return <Chip tone="warn">Out of date</Chip>;
    default:
      return null;
  }
}

export function CorrectionSettingsPanel({
  settings, render, enabled, onEdit, onApply, onCancel,
}: {
  settings: TuningSettings;
  render: RenderView;
  enabled: boolean;
  onEdit: (settings: TuningSettings, group?: string) => void;
  onApply: () => void;
  onCancel: () => void;
}) {
  return (
    <section className="panel correction-settings" aria-labelledby="correction-title">
      <PanelHead title="Correction" id="correction-title">
        {renderChip(render)}
      </PanelHead>
      <div className="panel-body">
        <Slider
          id="correction-amount"
          label="Correction amount"
          min={0}
          max={1}
          step={0.05}
          value={settings.correctionAmount}
          format={(value) => `${Math.round(value * 100)}%`}
          disabled={!enabled}
          onChange={(value) => onEdit({ ...settings, correctionAmount: value }, 'amount')}
        />
        {render.kind === 'error' ? (
          <Alert tone="danger" title={render.title}>
            {render.detail}
          </Alert>
        ) : null}
        <div className="btn-row">
          <Button disabled={!enabled} onClick={onApply}>
            Apply now
          </Button>
          {render.kind === 'rendering' ? (
            <Button icon="cancel" onClick={onCancel}>
              Cancel
            </Button>
          ) : null}
        </div>
      </div>
    </section>
  );
}
