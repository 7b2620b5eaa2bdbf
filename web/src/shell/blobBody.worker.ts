// Turns a request body into a blob off the page's main thread: handing a song-sized array to
// fetch, or building the blob there, holds the main thread for seconds, while fetch takes a
// ready blob at once.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array>) => void) | null;
  postMessage(message: Blob): void;
  close(): void;
};

scope.onmessage = (event) => {
  scope.postMessage(new Blob([event.data as Uint8Array<ArrayBuffer>]));
  scope.close();
};
