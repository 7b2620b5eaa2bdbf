// What a user sees of a control's colours in the browser: the contrast of its text or icon with
// what lies behind it, composed through every background and opacity up to the page, how far it
// is faded, and the colours a theme variable takes in its place.
import type { Locator } from 'playwright-core';

/**
 * The contrast (1 to 21) of the element's text colour (an icon draws with it) with its ground. Each
 * element from it up to the page lays its background under what it holds and fades the lot by its
 * opacity; a background image under the text cannot be read this way and fails the check.
 */
export function contrastOf(locator: Locator): Promise<number> {
  return locator.evaluate((element) => {
    const parse = (text: string): number[] => {
      const srgb = /^color\(srgb ([-\d.e]+) ([-\d.e]+) ([-\d.e]+)(?: \/ ([\d.e]+))?\)$/.exec(text);
      if (srgb) return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
      const rgb = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(text);
      if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
      throw new Error(`unread colour ${text}`);
    };
    // Colours premultiplied by their alpha, so that laying one over another is one sum.
    const premultiplied = ([r, g, b, a]: number[]) => [r! * a!, g! * a!, b! * a!, a!];
    const over = (top: number[], below: number[]) => top.map((value, index) => value + below[index]! * (1 - top[3]!));
    let text = premultiplied(parse(getComputedStyle(element).color));
    let ground = [0, 0, 0, 0];
    let covered = false;
    for (let node: Element | null = element; node !== null; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (!covered && style.backgroundImage !== 'none') throw new Error(`${node.tagName}.${node.getAttribute('class')} paints an image behind the text`);
      const background = premultiplied(parse(style.backgroundColor));
      covered ||= background[3]! >= 0.999;
      text = over(text, background);
      ground = over(ground, background);
      const alpha = Number(style.opacity);
      text = text.map((value) => value * alpha);
      ground = ground.map((value) => value * alpha);
    }
    const page = [255, 255, 255, 1];
    const luminance = (colour: number[]) => {
      const [r, g, b] = over(colour, page).map((value) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
    };
    const [light, dark] = [luminance(text), luminance(ground)].sort((a, b) => b - a);
    return (light! + 0.05) / (dark! + 0.05);
  });
}

/** How far the element is faded: the product of its own and its ancestors' opacities, to three places. */
export function fade(locator: Locator): Promise<number> {
  return locator.evaluate((element) => {
    let opacity = 1;
    for (let node: Element | null = element; node !== null; node = node.parentElement) opacity *= Number(getComputedStyle(node).opacity);
    return Math.round(opacity * 1000) / 1000;
  });
}

/** The colour a theme variable takes where the element is (its scope and theme), as the browser writes colours. */
export function themeColour(locator: Locator, variable: string): Promise<string> {
  return locator.evaluate((element, name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    element.parentElement!.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, variable);
}

/** The element's fill, border and text colours. */
export function paint(locator: Locator): Promise<{ fill: string; border: string; text: string }> {
  return locator.evaluate((element) => {
    const style = getComputedStyle(element);
    return { fill: style.backgroundColor, border: style.borderTopColor, text: style.color };
  });
}

/**
 * How much of what lies behind the element its own fill hides: the fill's alpha times its own and
 * its ancestors' opacities, to three places (1 when nothing behind shows through the fill).
 */
export function cover(locator: Locator): Promise<number> {
  return locator.evaluate((element) => {
    const fill = getComputedStyle(element).backgroundColor;
    const alpha = /^rgba\(.*, ([\d.]+)\)$/.exec(fill) ?? / \/ ([\d.e]+)\)$/.exec(fill);
    let covered = alpha === null ? 1 : Number(alpha[1]);
    for (let node: Element | null = element; node !== null; node = node.parentElement) covered *= Number(getComputedStyle(node).opacity);
    return Math.round(covered * 1000) / 1000;
  });
}
