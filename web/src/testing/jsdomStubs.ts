// jsdom draws nothing and plays nothing, and logs "Not implemented" for every canvas and media
// call, which buries a real failure in the output. These stubs answer as jsdom does (no drawing
// context, nothing loaded or played) without the noise; a test that needs a context installs its own.
if (typeof HTMLCanvasElement !== 'undefined') {
  HTMLCanvasElement.prototype.getContext = function getContext() {
    return null;
  } as typeof HTMLCanvasElement.prototype.getContext;
}
if (typeof HTMLMediaElement !== 'undefined') {
  HTMLMediaElement.prototype.load = function load() {};
  HTMLMediaElement.prototype.pause = function pause() {};
  HTMLMediaElement.prototype.play = function play() {
    return undefined;
  } as unknown as typeof HTMLMediaElement.prototype.play;
}
