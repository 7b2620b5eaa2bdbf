import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { backendUnavailable, describeError, failureMessage, type ErrorCode } from './errors';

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

describe('failureMessage', () => {
  const cases: [string, unknown, string][] = [
    ['an error value keeps its message', { code: 'invalid_input', operation: 'import_audio', message: 'The WAV header is damaged.' }, 'The WAV header is damaged.'],
    ['an error value with extra fields keeps its message', { code: 'busy', operation: 'processing', message: 'Still busy.', stack: 'x' }, 'Still busy.'],
    ['a decoder’s refusal keeps its own text', new DOMException('Unable to decode audio data', 'EncodingError'), 'Unable to decode audio data'],
    ['a plain error keeps its own text', new Error('The backing track in this session is incomplete.'), 'The backing track in this session is incomplete.'],
    ['a fault of the page keeps its own text, whatever its kind', new TypeError('x is not a function'), 'x is not a function'],
    ['an error raised in a frame of the page keeps its own text', runInNewContext("new TypeError('The frame could not render.')"), 'The frame could not render.'],
    ['a failure of the command channel says the service could not be reached', backendUnavailable('original_audio'), 'The desktop service could not be reached.'],
    ['a bare text says the service could not be reached', 'unknown command', 'The desktop service could not be reached.'],
    ['a value of no error shape says so too', { code: 42, message: 'no' }, 'The desktop service could not be reached.'],
  ];
  it.each(cases)('%s', (_name, failure, message) => {
    expect(failureMessage(failure)).toBe(message);
  });
});
