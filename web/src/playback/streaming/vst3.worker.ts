// The "vst3" streaming worker of one live chain stage: started by its bridge with the stage's
// channel port, the session id and the session's endpoint.
import { startRelay, type RelayStart } from './vst3Relay';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RelayStart>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (event) => {
  scope.onmessage = null;
  startRelay(event.data, {
    connect: (endpoint) => new WebSocket(endpoint),
    now: () => performance.now(),
    setInterval: (run, ms) => setInterval(run, ms),
    setTimeout: (run, ms) => setTimeout(run, ms),
    report: (message) => scope.postMessage(message),
  });
};
