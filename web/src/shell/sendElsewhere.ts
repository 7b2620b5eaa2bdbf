// A command whose body is song-sized bytes, sent by a worker the bytes are moved to: in the window,
// where bodies are bytes (requestBody.ts), fetch on the page's thread held it about 2 ms for every
// megabyte it copied. The page gets the answer as the Response its own fetch would have given.
import { askOnce } from './oneShot';

export interface SendRequest {
  url: string;
  init: { method: 'POST'; headers: Record<string, string>; body: Uint8Array<ArrayBuffer> };
}

/** The answer as the worker read it; a fetch that failed there arrives as {kind "failed"}. */
export interface SentAnswer {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: ArrayBuffer;
}

type Answer = SentAnswer | { kind: 'failed'; message: string };

/** Statuses whose response may not carry a body. */
const BODILESS = new Set([101, 103, 204, 205, 304]);

/** Sends the request from a worker; the body's buffer is moved there and left empty here. */
export async function fetchElsewhere(request: SendRequest): Promise<Response> {
  const worker = new Worker(new URL('./bodySend.worker.ts', import.meta.url), { type: 'module', name: 'bodySend' });
  const answer = await askOnce<Answer>(worker, request, [request.init.body.buffer], 'The request could not be sent.');
  // The transport's own failure, as the page's fetch raises one.
  if ('kind' in answer) throw new TypeError(answer.message);
  const { status, statusText, headers, body } = answer;
  return new Response(BODILESS.has(status) ? null : body, { status, statusText, headers });
}
