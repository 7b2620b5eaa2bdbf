// A reading worker's side of its messages: each one answered in turn with what `work` made of it,
// its buffers moved, or with its failure as a reply ({kind "failed", message}), since a rejected
// promise in a module worker never reaches the page. `work` may send messages of its own before
// its answer. A message `aside` takes (it returns true) is word from the page, not a request.
type Send = (message: unknown, moved: Transferable[]) => void;

export function answerEach<Request>(
  work: (request: Request, send: Send) => Promise<[unknown, Transferable[]]>, aside: (data: unknown) => boolean = () => false,
): void {
  const scope = globalThis as unknown as {
    onmessage: ((event: MessageEvent<Request>) => void) | null;
    postMessage(message: unknown, transfer?: Transferable[]): void;
  };
  const send: Send = (message, moved) => scope.postMessage(message, moved);
  scope.onmessage = (event) => {
    if (aside(event.data)) return;
    work(event.data, send).then(
      ([reply, moved]) => scope.postMessage(reply, moved),
      (failure: unknown) => scope.postMessage({ kind: 'failed', message: failure instanceof Error ? failure.message : String(failure) }),
    );
  };
}
