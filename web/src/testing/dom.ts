// What jsdom lacks for the components' tests: modal dialogs, pointer capture and a laid-out box.

/** `showModal` and `close` as attribute switches, where jsdom has none. */
export function polyfillDialogs(): void {
  HTMLDialogElement.prototype.showModal ??= function showModal(this: HTMLDialogElement) {
    this.setAttribute('open', '');
  };
  HTMLDialogElement.prototype.close ??= function close(this: HTMLDialogElement) {
    this.removeAttribute('open');
  };
  Element.prototype.setPointerCapture ??= () => {};
}

/** Elements of the class measure `width` × `height` at the page's origin; others as before. */
export function fixBox(className: string, width: number, height: number): void {
  const box = Element.prototype.getBoundingClientRect;
  const rect = { left: 0, top: 0, width, height, x: 0, y: 0, right: width, bottom: height };
  Element.prototype.getBoundingClientRect = function getBoundingClientRect(this: Element) {
    return this.classList.contains(className) ? ({ ...rect, toJSON: () => rect } as DOMRect) : box.call(this);
  };
}
