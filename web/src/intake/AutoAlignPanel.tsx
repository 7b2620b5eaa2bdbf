// Suggests where the instrumental should start; nothing changes until the user listens and keeps it.
import type { AlignmentPreview } from '../domain/backing/preview';
import { alignmentSuggestion, noMatchText, offsetWording } from '../domain/backing/alignment';
import type { AlignmentJob } from '../tracks/backingJobs';
import { Button, HelpTip } from '../ui';

export function AutoAlignPanel({
  job, offset, enabled, preview, onListen, onKeep, onRevert,
}: {
  job: AlignmentJob;
  offset: number;
  enabled: boolean;
  preview: AlignmentPreview | null;
  onListen: (suggestion: NonNullable<ReturnType<typeof alignmentSuggestion>>) => void;
  onKeep: () => void;
  onRevert: () => void;
}) {
  const suggestion = job.status === 'done' && job.result !== null ? alignmentSuggestion(job.result, offset) : null;
  const set = suggestion !== null && Math.abs(suggestion.offset - offset) < 0.005;
  let status;
  if (preview !== null) {
    status = (
      <>
        Previewing <b>{offsetWording(preview.suggestion.offset)}</b> · was {offsetWording(preview.before)}
      </>
    );
  } else if (job.status === 'detecting') status = 'Comparing…';
  else if (job.status === 'error') status = 'Could not finish · timing unchanged';
  else if (job.status === 'cancelled') status = 'Cancelled · timing unchanged';
  else if (job.status === 'idle' || job.result === null) status = 'Waits for both recordings';
  else if (suggestion === null) status = noMatchText(job.result.reason);
  else {
    const agreeing = Math.round(suggestion.agreement * suggestion.sectionCount);
    const matches = !set && suggestion.kind === 'rhythm' && Math.abs(suggestion.offset - offset) <= suggestion.uncertainty / 2;
    status = (
      <>
        <b>{offsetWording(suggestion.offset)}</b> · {agreeing}/{suggestion.sectionCount} sections agree
        {set ? ' · set' : matches ? ' · matches yours' : ''}
      </>
    );
  }
  return (
    <div className="auto-align field" role="group" aria-label="Auto-align">
      <div className="field-label">
        <span>Auto-align</span>
        <HelpTip
          label="auto-align"
          help={
            <>
              <p>
                Compares note patterns, rhythm and phrase entrances across the song and suggests where the instrumental should
                start. Singing and breaths are never moved.
              </p>
              {suggestion?.kind === 'rhythm' ? (
                <p>
                  This estimate refines your current placement from {suggestion.phraseCount} phrase entrances and the instrumental
                  pulse. Repeated beats cannot identify the right verse or a whole-beat shift.
                </p>
              ) : null}
              <p>
                A suggestion is an estimate; listen before keeping it. Exported vocal timing is unchanged. Exports that include the
                instrumental use the backing timing you keep.
              </p>
            </>
          }
        />
      </div>
      <p className="inspector-note" role="status">
        {status}
      </p>
      <div className="btn-row">
        {preview !== null ? (
          <>
            <Button variant="primary" onClick={onKeep}>
              Keep
            </Button>
            <Button onClick={onRevert}>Revert</Button>
          </>
        ) : (
          <>
            {job.status === 'detecting' ? (
              <Button onClick={job.cancel}>Cancel</Button>
            ) : (
              <Button disabled={!enabled} onClick={job.detect}>
                Detect
              </Button>
            )}
            {suggestion !== null && !set ? (
              <Button variant="primary" disabled={!enabled} onClick={() => onListen(suggestion)}>
                Listen
              </Button>
            ) : null}
          </>
        )}
      </div>
    </div>
  );
}
