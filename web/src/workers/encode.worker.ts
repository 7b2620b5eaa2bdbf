// The export encoder: one request in, one reply out, the file's bytes transferred back.
import { encode, type EncodeRequest } from './encoding';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<EncodeRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
  close(): void;
};

scope.onmessage = (event) => {
  const reply = encode(event.data);
  scope.postMessage(reply, 'bytes' in reply ? [reply.bytes] : []);
  // One job per worker: nothing is kept for a second message.
  scope.close();
};
