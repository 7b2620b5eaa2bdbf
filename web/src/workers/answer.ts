// One request in, one reply out: every analysis worker answers its single message this way.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
  close(): void;
};

/** Answers the one request with `work`'s reply, or `failed` when it throws. */
export function answerOnce<Request>(work: (request: Request) => unknown, failed: unknown): void {
  scope.onmessage = (event: MessageEvent<Request>) => {
    let reply: unknown;
    try {
      reply = work(event.data);
    } catch {
      reply = failed;
    }
    scope.postMessage(reply);
    scope.close();
  };
}
