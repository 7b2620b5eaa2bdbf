import { afterEach, describe, expect, it, vi } from 'vitest';
import { inRenderWindow, type RenderWindow } from './renderWindow';

class FrameContext {}
class FrameNode {}

const PAGE_ADDRESS = 'varelune://localhost/index.html';

/**
 * A document whose frames carry `audio` as their window's constructors, with the frames it holds.
 * A frame's document starts at about:blank and, opened from the page, takes the page's address.
 */
function fakePage(audio: Partial<RenderWindow> | null) {
  const held: object[] = [];
  const page = {
    body: {
      append(frame: object) {
        held.push(frame);
      },
    },
    createElement(tag: string) {
      expect(tag).toBe('iframe');
      const frame = {
        hidden: false,
        tabIndex: 0,
        attributes: new Map<string, string>(),
        contentWindow: audio,
        contentDocument: {
          URL: 'about:blank',
          open() {
            this.URL = PAGE_ADDRESS;
          },
          close() {},
        },
        setAttribute(name: string, value: string) {
          this.attributes.set(name, value);
        },
        remove() {
          held.splice(held.indexOf(frame), 1);
        },
      };
      return frame;
    },
  };
  return { page: page as unknown as Document, held };
}

class PageContext {}
class PageNode {}

describe('inRenderWindow', () => {
  afterEach(() => vi.unstubAllGlobals());

  // WebKit gives a worklet its document's address as its origin: the frame's module loads as the
  // page's own only once the frame's document has the page's address, not about:blank's.
  it("renders with a hidden frame's constructors at the page's address and removes the frame once the render is over", async () => {
    const { page, held } = fakePage({ OfflineAudioContext: FrameContext as never, AudioWorkletNode: FrameNode as never });
    const seen: unknown[] = [];
    const result = await inRenderWindow(async (scope) => {
      const frame = held[0] as { hidden: boolean; contentDocument: { URL: string } };
      seen.push(scope.OfflineAudioContext, scope.AudioWorkletNode, held.length, frame.hidden, frame.contentDocument.URL);
      return 'mixed';
    }, page);
    expect([result, ...seen, held.length]).toEqual(['mixed', FrameContext, FrameNode, 1, true, PAGE_ADDRESS, 0]);
  });

  it('removes the frame when the render fails, and raises the failure', async () => {
    const { page, held } = fakePage({ OfflineAudioContext: FrameContext as never, AudioWorkletNode: FrameNode as never });
    await expect(inRenderWindow(() => Promise.reject(new Error('The mix could not be rendered.')), page)).rejects.toThrow('The mix could not be rendered.');
    expect(held).toEqual([]);
  });

  it.each([
    ['a frame without audio', () => fakePage({}).page],
    ['a frame without a window', () => fakePage(null).page],
    ['no document', () => null],
    ['a frame whose window may not be read', () => fakePage(new Proxy({}, { get: () => { throw new DOMException('Blocked a frame', 'SecurityError'); } })).page],
  ])("renders with the page's own constructors for %s", async (_name, page) => {
    vi.stubGlobal('OfflineAudioContext', PageContext);
    vi.stubGlobal('AudioWorkletNode', PageNode);
    const scope = await inRenderWindow(async (given) => given, page());
    expect([scope.OfflineAudioContext, scope.AudioWorkletNode]).toEqual([PageContext, PageNode]);
  });
});
