// Turns the parts of a request body (one, or several in order) into a blob off the page's main
// thread: handing a song-sized array to fetch, joining its parts, or building the blob there holds
// the main thread for as long as the copy takes, while fetch takes a ready blob at once.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array<ArrayBuffer>[]>) => void) | null;
  postMessage(message: Blob): void;
  close(): void;
};

scope.onmessage = (event) => {
  scope.postMessage(new Blob(event.data));
  scope.close();
};
