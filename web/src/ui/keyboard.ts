// Which keys the page's own single-key shortcuts may take, and the focus order inside a container.

const FOCUSABLE =
  'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), ' +
  'textarea:not(:disabled), summary, [tabindex]:not([tabindex="-1"])';

const TYPING_TARGETS = 'input, select, textarea, summary, dialog, [role="dialog"], .floating-layer';

/**
 * True when the page must leave the key alone: already handled, held with Meta, Control or Alt,
 * or typed into a field, a button (other than a slider-role one), editable content, a dialog or a
 * floating layer.
 */
export function blocksShortcut(event: Pick<KeyboardEvent, 'defaultPrevented' | 'metaKey' | 'ctrlKey' | 'altKey' | 'target'>): boolean {
  if (event.defaultPrevented || event.metaKey || event.ctrlKey || event.altKey) return true;
  const target = event.target;
  if (!(target instanceof Element)) return false;
  if (target.closest(TYPING_TARGETS) !== null) return true;
  const button = target.closest('button');
  if (button !== null && button.getAttribute('role') !== 'slider') return true;
  // The nearest element that says anything about editing decides, as the browser does.
  const editable = target.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}

/** The same test under the name the piano roll and the transport know it by. */
export const isShortcutIgnored = blocksShortcut;

function isShown(element: HTMLElement): boolean {
  if (element.getClientRects().length === 0) return false;
  const style = getComputedStyle(element);
  return style.visibility !== 'hidden' && style.display !== 'none';
}

/** The elements a keyboard user can reach inside `container`, in document order. */
export function focusableElements(container: ParentNode): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.tabIndex >= 0 && element.closest('[inert]') === null && isShown(element),
  );
}
