// Turns a request body, or the parts it is made of in order, into a blob off the page's main
// thread: handing a song-sized array to fetch, joining its parts, or building the blob there holds
// the main thread for as long as the copy takes, while fetch takes a ready blob at once.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array | Uint8Array[]>) => void) | null;
  postMessage(message: Blob): void;
  close(): void;
};

scope.onmessage = (event) => {
  const parts = Array.isArray(event.data) ? event.data : [event.data];
  scope.postMessage(new Blob(parts as Uint8Array<ArrayBuffer>[]));
  scope.close();
};
