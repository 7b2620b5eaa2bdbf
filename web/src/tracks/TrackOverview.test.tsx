// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act, render } from '../testing/render';
import { TrackOverview, type TrackOverviewProps } from './TrackOverview';

const PEAKS = [{ min: -0.5, max: 0.5 }, { min: -0.2, max: 0.3 }];

function props(patch: Partial<TrackOverviewProps> = {}): TrackOverviewProps {
  return {
    leadPeaks: PEAKS,
    backingPeaks: PEAKS,
    backingDuration: 50,
    backingOffset: 25,
    vocalName: 'lead.wav',
    backingName: 'band.wav',
    hasBacking: true,
    mix: { vocalSolo: true },
    onMix: vi.fn(),
    harmonies: [{ id: 'h1', name: '', peaks: [], levelDb: -6, mute: false, solo: false }],
    onHarmony: vi.fn(),
    vocalLevel: 1.2,
    backingLevel: 0.15,
    onVocalLevel: vi.fn(),
    onBackingLevel: vi.fn(),
    volumeEnabled: true,
    onOpenTracks: vi.fn(),
    window: { duration: 100, start: 0, span: 100, position: 0, playing: false, loop: null, enabled: true, seek: vi.fn(), pan: vi.fn() },
    expanded: false,
    ...patch,
  };
}

const byLabel = (view: HTMLElement, label: string) => view.querySelector<HTMLElement>(`[aria-label="${label}"]`)!;
const slider = (view: HTMLElement, label: string) => {
  const tag = Array.from(view.querySelectorAll('label')).find((element) => element.textContent === label)!;
  return view.ownerDocument.getElementById(tag.htmlFor)!;
};

describe('TrackOverview', () => {
  it('starts collapsed on the lead’s strip, and expanded shows every track on the song timeline', () => {
    const given = props();
    const view = render(<TrackOverview {...given} />);
    const compact = view.querySelector<HTMLElement>('.track-overview-compact')!;
    const expanded = view.querySelector<HTMLElement>('.track-overview-expanded')!;
    expect([compact.hidden, expanded.hidden]).toEqual([false, true]);
    expect(expanded.hasAttribute('inert')).toBe(true);
    act(() => view.querySelector<HTMLButtonElement>('.track-overview-toggle')!.click());
    expect([compact.hidden, expanded.hidden]).toEqual([true, false]);
    expect(compact.hasAttribute('inert')).toBe(true);

    // The instrumental sits at its offset; a soloed vocal dims the others.
    const clip = view.querySelector<HTMLElement>('.track-lane[data-kind="instrumental"] .track-clip')!;
    expect([clip.dataset.start, clip.dataset.width]).toEqual(['0.25', '0.5']);
    expect(Array.from(view.querySelectorAll('.track-overview-head'), (head) => head.getAttribute('data-audible'))).toEqual(['false', 'true', 'false']);
    expect(view.querySelector('.track-overview-head:nth-of-type(1) b')?.getAttribute('title')).toBe('band.wav');
    expect(slider(view, 'Instrumental volume').getAttribute('aria-valuetext')).toBe('15%');
    expect(slider(view, 'Vocal volume').getAttribute('aria-valuetext')).toBe('120%');
    expect(slider(view, 'Harmony level').getAttribute('aria-valuetext')).toBe('-6 dB');
    expect(byLabel(view, 'Mute Harmony').title).toBe('Mute Harmony; muted voices are left out of exports');
    expect(byLabel(view, 'Mute instrumental').title).toBe('Mute instrumental during playback');

    act(() => byLabel(view, 'Solo vocal').click());
    act(() => byLabel(view, 'Mute Harmony').click());
    act(() => view.querySelector<HTMLButtonElement>('.track-overview-expanded button:not([aria-label])')!.click());
    expect(given.onMix).toHaveBeenCalledWith({ vocalSolo: false });
    expect(given.onHarmony).toHaveBeenCalledWith('h1', { mute: true });
    expect(given.onOpenTracks).toHaveBeenCalledTimes(1);
  });

  it('offers Choose without audio and keeps the toggles off until there is some', () => {
    const view = render(
      <TrackOverview {...props({ hasBacking: false, backingName: null, onChooseBacking: () => {}, expanded: true })} />,
    );
    expect(byLabel(view, 'Choose instrumental audio').textContent).toBe('Choose');
    expect((byLabel(view, 'Mute instrumental') as HTMLButtonElement).disabled).toBe(true);
    expect(view.querySelector('.track-lane[data-kind="instrumental"] .track-clip')).toBeNull();
  });
});
