// The error value of every failed operation, as the page holds it.

/** The six codes the back end reports, then the two only the page produces. */
const ERROR_CODES = [
  'not_implemented',
  'invalid_input',
  'io',
  'busy',
  'cancelled',
  'internal',
  'desktop_required',
  'backend_unavailable',
] as const;

export type ErrorCode = (typeof ERROR_CODES)[number];

export interface AppError {
  code: ErrorCode;
  operation: string;
  message: string;
}

export const BROWSER_PREVIEW_MESSAGE =
  'This is a browser preview. Open the desktop app to connect to its local service.';
export const BACKEND_UNAVAILABLE_MESSAGE = 'The desktop service could not be reached.';

export function isErrorCode(value: unknown): value is ErrorCode {
  return typeof value === 'string' && (ERROR_CODES as readonly string[]).includes(value);
}

interface ErrorDescription {
  title: string;
  detail: string;
}

function errorTitle(error: AppError): string {
  switch (error.code) {
    case 'desktop_required':
      return 'Desktop app required';
    case 'invalid_input':
      if (error.operation === 'export_audio') return 'Choose a new WAV filename';
      if (error.operation === 'tune_audio') return 'Check correction settings';
      return 'Unsupported or damaged recording';
    case 'io':
      return 'File operation failed';
    case 'cancelled':
      return 'Cancelled';
    case 'busy':
      return 'Operation still running';
    case 'not_implemented':
      return 'Not available yet';
    default:
      // "internal", "backend_unavailable" and anything a newer back end might invent.
      return 'Service unavailable';
  }
}

/** Title and detail for a status line: "{title}: {detail}". */
export function describeError(error: AppError): ErrorDescription {
  return { title: errorTitle(error), detail: error.message };
}
