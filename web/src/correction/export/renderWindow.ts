// Where an offline mix with the mix processor renders: a hidden frame of its own, removed once the
// render is over. An offline context that has loaded a worklet stays alive, with its song-length
// rendered buffer, for as long as the document that made it (the worklet's thread holds on to the
// context): rendered in the page itself, every export with effects would keep its whole mix until
// the page is closed. Removing the frame ends its document's worklet and frees the context.

/** The audio constructors of the window an offline render runs in. */
export interface RenderWindow {
  OfflineAudioContext: typeof OfflineAudioContext;
  AudioWorkletNode: typeof AudioWorkletNode;
}

type AudioGlobals = Partial<RenderWindow>;

/** The page's own constructors, for a page that cannot make a frame with audio in it. */
function pageWindow(): RenderWindow {
  return { OfflineAudioContext: globalThis.OfflineAudioContext, AudioWorkletNode: globalThis.AudioWorkletNode };
}

/** A render window while it is open, and its closing, which removes its frame (once). */
export interface OpenRenderWindow {
  scope: RenderWindow;
  close(): void;
}

/**
 * Makes a hidden frame for an offline render and hands out its audio constructors; `close` removes
 * the frame again. Where no frame with audio can be made, the page's own constructors, and a
 * `close` with nothing to do.
 */
export function openRenderWindow(page: Document | null = globalThis.document ?? null): OpenRenderWindow {
  const frame = page?.body != null ? page.createElement('iframe') : null;
  if (frame === null) return { scope: pageWindow(), close: () => {} };
  frame.hidden = true;
  frame.tabIndex = -1;
  frame.setAttribute('aria-hidden', 'true');
  page!.body.append(frame);
  takePageAddress(frame);
  return { scope: frameWindow(frame) ?? pageWindow(), close: () => frame.remove() };
}

/**
 * Gives the frame's empty document the page's address, as opening a document from another one
 * does. WebKit gives a worklet the origin of its document's address, and about:blank's is opaque:
 * the mix processor's module, though it comes from the page's own origin, was then a cross-origin
 * script and refused ("Cross-origin script load denied").
 */
function takePageAddress(frame: HTMLIFrameElement): void {
  try {
    const document = frame.contentDocument;
    document?.open();
    document?.close();
  } catch {
    // A document the page may not open: left as it is.
  }
}

/**
 * Runs `render` with the audio constructors of a hidden frame made for it, and removes the frame
 * once `render` has settled, whether it succeeded or failed; what `render` returns must not hold
 * on to the frame's objects. Where no frame with audio can be made, `render` gets the page's own.
 */
export async function inRenderWindow<T>(render: (scope: RenderWindow) => Promise<T>, page: Document | null = globalThis.document ?? null): Promise<T> {
  const window = openRenderWindow(page);
  try {
    return await render(window.scope);
  } finally {
    window.close();
  }
}

/** The frame's audio constructors; null when it has none or its window may not be read. */
function frameWindow(frame: HTMLIFrameElement): RenderWindow | null {
  try {
    const view = frame.contentWindow as AudioGlobals | null;
    const { OfflineAudioContext: Context, AudioWorkletNode: Node } = view ?? {};
    return Context !== undefined && Node !== undefined ? { OfflineAudioContext: Context, AudioWorkletNode: Node } : null;
  } catch {
    // A frame the webview gave another origin: its window is not the page's to use.
    return null;
  }
}
