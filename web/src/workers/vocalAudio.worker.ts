// The worker that fetches and reads vocals (vocalAudio.ts), one request after another.
import { readVocalAudio, type VocalAudioReply, type VocalAudioRequest } from './vocalAudio';

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<VocalAudioRequest>) => void) | null;
  postMessage(message: VocalAudioReply, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  // Nothing is kept from one request to the next. A failed fetch is a reply too, since a
  // rejected promise in a module worker never reaches the page's error handler.
  readVocalAudio(event.data).then(
    ([reply, moved]) => scope.postMessage(reply, moved),
    (failure: unknown) => scope.postMessage({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
  );
};
