// The phone engine's worker: the WebAssembly module is compiled here, never in the document,
// because a worker takes its script policy from its own response. Requests are answered in the
// order they arrive, each under its id.
import { callEngine, loadEngine, type EngineRequest } from './engineCalls';

const scope = self as unknown as {
  location: { href: string };
  onmessage: ((event: MessageEvent<EngineRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

const engine = loadEngine((url) => fetch(url), new URL('../phone/engine.wasm', scope.location.href));
// A failed load is answered per request; this keeps it from counting as unhandled meanwhile.
engine.catch(() => undefined);

scope.onmessage = (event) => {
  const request = event.data;
  engine.then(
    (x) => {
      const { answer, transfer } = callEngine(x, request);
      scope.postMessage(answer, transfer);
    },
    (failure: unknown) => {
      scope.postMessage({ id: request.id, error: failure instanceof Error ? failure.message : String(failure) });
    },
  );
};
