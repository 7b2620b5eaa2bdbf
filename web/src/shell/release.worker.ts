// Frees song-length buffers moved here from the page, on this thread instead of the page's main
// thread: giving back a few hundred megabytes takes tens of milliseconds. Each message is one
// buffer, emptied at once; null ends the worker.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ArrayBuffer | null>) => void) | null;
  close(): void;
};

scope.onmessage = (event) => {
  const buffer = event.data as (ArrayBuffer & { transfer?: (length: number) => ArrayBuffer }) | null;
  if (buffer === null) scope.close();
  // Moving a buffer to a new one of no length frees its memory now; without that, it goes with
  // the worker's heap as the worker ends.
  else buffer.transfer?.(0);
};

export {};
