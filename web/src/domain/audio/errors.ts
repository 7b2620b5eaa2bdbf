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

/** The error value of a failure to reach the back end over the command channel. */
export function backendUnavailable(operation: string): AppError {
  return { code: 'backend_unavailable', operation, message: BACKEND_UNAVAILABLE_MESSAGE };
}

function hasStringMember(value: object, key: string): boolean {
  return typeof (value as Record<string, unknown>)[key] === 'string';
}

/** A well-formed error value: a known code, and an operation and a message that are texts. */
export function isAppError(value: unknown): value is AppError {
  return (
    typeof value === 'object' &&
    value !== null &&
    hasStringMember(value, 'message') &&
    hasStringMember(value, 'operation') &&
    isErrorCode((value as Record<string, unknown>).code)
  );
}

/**
 * The text that tells the user what failed: an error value's message, the own text of any other
 * error the page's work raised (a decoder's refusal, a check of the page's), and for anything else
 * (a bare text, which only the shell's refusals are) that the desktop service could not be reached.
 * A failure of the command channel itself reaches here already as that error value.
 */
export function failureMessage(failure: unknown): string {
  if (isAppError(failure)) return failure.message;
  return raisedText(failure) ?? BACKEND_UNAVAILABLE_MESSAGE;
}

/**
 * The own text of an error raised by the page's work, or null for anything else (an error value,
 * a bare text). Told by its kind, not by this window's constructors: an error raised in a frame
 * of the page (an offline render's) is an instance of that frame's Error, and a `DOMException`
 * counts as an error wherever the platform does not make it one.
 */
export function raisedText(failure: unknown): string | null {
  if (typeof failure !== 'object' || failure === null || isAppError(failure)) return null;
  const kind = Object.prototype.toString.call(failure);
  if (kind !== '[object Error]' && kind !== '[object DOMException]') return null;
  const { message } = failure as { message?: unknown };
  return typeof message === 'string' ? message : null;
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
