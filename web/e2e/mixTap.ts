// Listens to the page's live mix from the outside: an init script wraps the browser's
// AudioWorkletNode so the "vocal-mix" node of the playing context also feeds an analyser and its
// port's messages are recorded. The page's code is the same; the node only gains a listener.
import type { Page } from 'playwright-core';

// Plain script text: it runs in the page before the app's own modules.
const TAP_SCRIPT = `
(() => {
  const Native = window.AudioWorkletNode;
  const tap = { analyser: null, messages: [] };
  window.__mixTap = tap;
  window.AudioWorkletNode = class extends Native {
    constructor(context, name, options) {
      super(context, name, options);
      if (name !== 'vocal-mix' || !(context instanceof AudioContext)) return;
      const analyser = context.createAnalyser();
      analyser.fftSize = 4096;
      this.connect(analyser);
      tap.analyser = analyser;
      tap.messages = [];
      this.port.addEventListener('message', (event) => {
        const data = event.data;
        if (data !== null && typeof data === 'object' && typeof data.type === 'string' && data.type.startsWith('vst-')) {
          tap.messages.push({ ...data, at: performance.now() });
        }
      });
    }
  };
})();
`;

export interface TappedMessage {
  type: string;
  stage?: number;
  active?: boolean;
  at: number;
}

export async function tapMix(page: Page): Promise<void> {
  await page.addInitScript({ content: TAP_SCRIPT });
}

/** The root mean square of the mix's last 4096 output samples, or -1 before the node exists. */
export function mixLevel(page: Page): Promise<number> {
  return page.evaluate(() => {
    const analyser = (window as unknown as { __mixTap?: { analyser: AnalyserNode | null } }).__mixTap?.analyser ?? null;
    if (analyser === null) return -1;
    const samples = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(samples);
    let sum = 0;
    for (const sample of samples) sum += sample * sample;
    return Math.sqrt(sum / samples.length);
  });
}

/** The chain messages the mix processor has sent to the page so far, with the page's time. */
export function mixMessages(page: Page): Promise<TappedMessage[]> {
  return page.evaluate(() => (window as unknown as { __mixTap?: { messages: TappedMessage[] } }).__mixTap?.messages ?? []);
}

/** The page's clock, to compare with the times of `mixMessages`. */
export function pageNow(page: Page): Promise<number> {
  return page.evaluate(() => performance.now());
}
