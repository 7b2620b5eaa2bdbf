// The two page-wide records of the layer machinery: the stack of open layers and dialogs (only
// its top answers Escape) and the exit fades still waiting or playing.
import { prefersReducedMotion, watchReducedMotion } from './motion';

export interface LayerEntry {
  element: HTMLElement | null;
  parent: LayerEntry | null;
  children: Set<LayerEntry>;
  onEscape: () => void;
}

const stack: LayerEntry[] = [];
let escapeListening = false;

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const top = stack[stack.length - 1];
  if (top === undefined) return;
  // Consumed: a dialog under a menu must not also see it, nor the browser close the dialog.
  event.preventDefault();
  event.stopPropagation();
  top.onEscape();
}

export function newLayerEntry(parent: LayerEntry | null): LayerEntry {
  return { element: null, parent, children: new Set(), onEscape: () => {} };
}

/** Puts a layer or dialog on top; finishes pending exit fades first so they never overlap it. */
export function openLayer(entry: LayerEntry): void {
  finishExitFades();
  stack.push(entry);
  entry.parent?.children.add(entry);
  if (!escapeListening && typeof document !== 'undefined') {
    // Bubble phase on the document, so a control inside that handles Escape itself wins.
    document.addEventListener('keydown', onKeyDown);
    escapeListening = true;
  }
}

export function closeLayer(entry: LayerEntry): void {
  const index = stack.lastIndexOf(entry);
  if (index >= 0) stack.splice(index, 1);
  entry.parent?.children.delete(entry);
}

/** Whether `node` lies in the layer or in any layer nested in it: a parent owns its children. */
export function layerContains(entry: LayerEntry, node: Node | null): boolean {
  if (node === null) return false;
  if (entry.element?.contains(node)) return true;
  for (const child of entry.children) if (layerContains(child, node)) return true;
  return false;
}

// ---- Exit fades -----------------------------------------------------------------------------

interface PendingFade {
  finish(): void;
}

const pendingFades = new Set<PendingFade>();
let watchingMotion = false;

/** Ends every pending or playing exit fade at once. */
function finishExitFades(): void {
  for (const fade of [...pendingFades]) fade.finish();
}

const FADE_EASING = 'cubic-bezier(.4, 0, 1, 1)';
const STRIPPED_ATTRIBUTES = ['id', 'autofocus', 'aria-live', 'role'];

function pairedElements(original: Element, copy: Element, visit: (a: Element, b: Element) => void): void {
  visit(original, copy);
  const a = original.children;
  const b = copy.children;
  for (let i = 0; i < a.length && i < b.length; i += 1) pairedElements(a[i]!, b[i]!, visit);
}

/**
 * Leaves a frozen copy of a closing layer or dialog where it was and fades it out. Call while the
 * element is still in the document; the fade starts only if the element has left it by the next
 * microtask (a re-render that kept it must not fade a ghost).
 */
export function playExitFade(element: HTMLElement, variant: 'menu' | 'dialog'): void {
  if (!element.isConnected || prefersReducedMotion()) return;
  const box = element.getBoundingClientRect();
  const style = getComputedStyle(element);
  if (box.width === 0 || box.height === 0 || style.visibility === 'hidden' || style.display === 'none') {
    return;
  }
  const dialog = variant === 'dialog';
  const copy = element.cloneNode(true) as HTMLElement;
  const scrolled: [Element, number, number][] = [];
  const selects: [HTMLSelectElement, string][] = [];
  pairedElements(element, copy, (original, twin) => {
    for (const name of STRIPPED_ATTRIBUTES) twin.removeAttribute(name);
    if (original.scrollTop !== 0 || original.scrollLeft !== 0) {
      scrolled.push([twin, original.scrollTop, original.scrollLeft]);
    }
    if (original instanceof HTMLSelectElement) selects.push([twin as HTMLSelectElement, original.value]);
  });
  copy.classList.add('exit-fade');
  copy.inert = true;
  copy.setAttribute('aria-hidden', 'true');
  Object.assign(copy.style, {
    position: 'fixed',
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    margin: '0',
    maxWidth: 'none',
    maxHeight: 'none',
    minWidth: '0',
    minHeight: '0',
    transform: 'none',
    boxSizing: 'border-box',
    opacity: style.opacity,
    zIndex: dialog ? '1001' : style.zIndex,
  });
  let backdrop: HTMLElement | null = null;
  if (dialog) {
    copy.setAttribute('open', '');
    backdrop = document.createElement('div');
    backdrop.className = 'exit-fade exit-fade-backdrop';
    backdrop.inert = true;
    backdrop.setAttribute('aria-hidden', 'true');
    Object.assign(backdrop.style, {
      position: 'fixed',
      inset: '0',
      zIndex: '1000',
      background: getComputedStyle(element, '::backdrop').backgroundColor,
    });
  }

  let done = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const animations: Animation[] = [];
  const fade: PendingFade = {
    finish() {
      if (done) return;
      done = true;
      pendingFades.delete(fade);
      if (timer !== undefined) clearTimeout(timer);
      for (const animation of animations) animation.cancel();
      copy.remove();
      backdrop?.remove();
    },
  };
  pendingFades.add(fade);
  if (!watchingMotion) {
    watchingMotion = true;
    watchReducedMotion((reduced) => {
      if (reduced) finishExitFades();
    });
  }

  queueMicrotask(() => {
    if (done) return;
    if (element.isConnected || prefersReducedMotion() || typeof copy.animate !== 'function') {
      fade.finish();
      return;
    }
    if (backdrop !== null) document.body.append(backdrop);
    document.body.append(copy);
    for (const [twin, top, left] of scrolled) {
      twin.scrollTop = top;
      twin.scrollLeft = left;
    }
    for (const [twin, value] of selects) twin.value = value;
    const duration = dialog ? 160 : 120;
    const timing: KeyframeAnimationOptions = { duration, easing: FADE_EASING, fill: 'forwards' };
    animations.push(
      copy.animate(
        [
          { opacity: style.opacity, transform: 'none' },
          { opacity: 0, transform: dialog ? 'translateY(6px)' : 'none' },
        ],
        timing,
      ),
    );
    if (backdrop !== null) animations.push(backdrop.animate([{ opacity: 1 }, { opacity: 0 }], timing));
    animations[0]!.addEventListener('finish', () => fade.finish());
    animations[0]!.addEventListener('cancel', () => fade.finish());
    timer = setTimeout(() => fade.finish(), duration + 50);
  });
}
