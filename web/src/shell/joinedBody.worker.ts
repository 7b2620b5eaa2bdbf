// Joins the parts of a request body (one, or several in order) off the page's main thread, into
// the form the page's fetch takes (requestBody.ts): a blob, which fetch takes at once, or one
// buffer of bytes, moved back. Joining a song-sized body's parts on the main thread, or building
// its blob there, holds the thread for as long as the copy takes.
import { joinedBytes } from '../domain/audio/bytes';
import type { BodyForm } from './requestBody';

export interface JoinedBodyRequest {
  parts: Uint8Array<ArrayBuffer>[];
  form: BodyForm;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<JoinedBodyRequest>) => void) | null;
  postMessage(message: Blob | Uint8Array, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const { parts, form } = event.data;
  if (form === 'blob') scope.postMessage(new Blob(parts));
  else {
    const bytes = parts.length === 1 ? parts[0]! : joinedBytes(parts);
    scope.postMessage(bytes, [bytes.buffer]);
  }
  scope.close();
};
