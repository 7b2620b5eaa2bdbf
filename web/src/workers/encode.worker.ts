// The export encoder: one request in, one reply out, the file's bytes transferred back. A worker
// started ahead of its job may first be asked to warm up, which gets no reply.
import { encode, warmUp, type EncodeRequest, type WarmRequest } from './encoding';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EncodeRequest | WarmRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const request = event.data;
  if ('warm' in request) {
    try {
      warmUp(request);
    } catch {
      // A warm-up that fails only leaves the job to run on cold code.
    }
    return;
  }
  const reply = encode(request);
  scope.postMessage(reply, 'bytes' in reply ? [reply.bytes] : []);
  // One job per worker: nothing is kept for a second message.
  scope.close();
};
