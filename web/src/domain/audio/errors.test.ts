import { describe, expect, it } from 'vitest';
import { describeError, type ErrorCode } from './errors';

describe('describeError', () => {
  const cases: [ErrorCode, string, string][] = [
    ['desktop_required', 'tune_audio', 'Desktop app required'],
    ['invalid_input', 'export_audio', 'Choose a new WAV filename'],
    ['invalid_input', 'tune_audio', 'Check correction settings'],
    ['invalid_input', 'import_audio', 'Unsupported or damaged recording'],
    ['invalid_input', 'analyse_audio', 'Unsupported or damaged recording'],
    ['io', 'session', 'File operation failed'],
    ['cancelled', 'processing', 'Cancelled'],
    ['busy', 'processing', 'Operation still running'],
    ['not_implemented', 'tune_audio', 'Not available yet'],
    ['internal', 'render', 'Service unavailable'],
    ['backend_unavailable', 'app_status', 'Service unavailable'],
  ];
  it.each(cases)('%s from %s is titled %j', (code, operation, title) => {
    expect(describeError({ code, operation, message: 'The sentence.' })).toEqual({
      title,
      detail: 'The sentence.',
    });
  });

  it('titles a code it does not know "Service unavailable"', () => {
    const unknown = { code: 'exploded', operation: 'x', message: 'm' } as unknown as Parameters<
      typeof describeError
    >[0];
    expect(describeError(unknown).title).toBe('Service unavailable');
  });
});
