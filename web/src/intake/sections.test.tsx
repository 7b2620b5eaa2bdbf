// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { AudioMetadata, SongMarker } from '../domain/audio';
import { act, render } from '../testing/render';
import { LeadImportPanel, withLeadOff } from './LeadImportPanel';
import { SectionPicker, sectionsSummary } from './SectionPicker';

const MARKERS: SongMarker[] = [
  { id: 'c', label: 'Chorus', seconds: 65.25 },
  { id: 'v', label: 'Verse', seconds: 12 },
];

const toggles = () => Array.from(document.querySelectorAll<HTMLButtonElement>('.section-toggle'));

describe('SectionPicker', () => {
  it('offers one toggle per section, pressed where the voice sings, titled with its start', () => {
    const onChange = vi.fn();
    render(<SectionPicker markers={MARKERS} off={['v']} name="the lead" empty="none" onChange={onChange} />);
    expect(document.querySelector('[role="group"]')!.getAttribute('aria-label')).toBe('Sections the lead sings in');
    expect(toggles().map((toggle) => [toggle.textContent, toggle.getAttribute('aria-pressed'), toggle.title])).toEqual([
      ['Before Verse', 'true', 'Sings from 00:00'],
      ['Verse', 'false', 'Silent from 00:12'],
      ['Chorus', 'true', 'Sings from 01:05'],
    ]);
    act(() => toggles()[2]!.click());
    expect(onChange).toHaveBeenLastCalledWith(['v', 'c']);
    act(() => toggles()[1]!.click());
    expect(onChange).toHaveBeenLastCalledWith([]);
  });

  it('shows the caller\'s text without sections', () => {
    const view = render(<SectionPicker markers={[]} off={[]} name="the lead" empty="Add song markers first." onChange={() => {}} />);
    expect(view.textContent).toBe('Add song markers first.');
  });

  it.each([
    [[], [], 'Sections'],
    [MARKERS, [], 'Sings in every section'],
    [MARKERS, ['v', 'song-start'], 'Sings in 1 of 3 sections'],
  ] as const)('sums up %#', (markers, off, text) => {
    expect(sectionsSummary(markers, off)).toBe(text);
  });

  it('leaves the mix key out when no section is off', () => {
    const mix = (leadOffSections?: string[]): { offset: number; leadOffSections?: string[] } =>
      leadOffSections === undefined ? { offset: 0 } : { offset: 0, leadOffSections };
    expect(withLeadOff(mix(['a']), [])).toEqual(mix());
    expect(withLeadOff(mix(), ['a'])).toEqual(mix(['a']));
  });
});

describe('LeadImportPanel sections', () => {
  const audio: AudioMetadata = { assetId: 'a', fileName: 'lead.wav', format: 'wav', durationSeconds: 90, sampleRateHz: 48000, channels: 1, bitDepth: 24 };

  it('lets the lead sing everywhere again once a section is off', () => {
    const onChange = vi.fn();
    render(
      <LeadImportPanel recording={{ kind: 'ready', audio }} enabled onPathImport={() => {}} onCancel={() => {}}
        sections={{ markers: MARKERS, off: ['c'], onChange }} />,
    );
    const summary = document.querySelector<HTMLButtonElement>('.lead-sections .disclosure-summary')!;
    expect(summary.textContent).toBe('Sings in 2 of 3 sections');
    act(() => summary.click());
    const everywhere = Array.from(document.querySelectorAll('button')).find((button) => button.textContent === 'Sing everywhere')!;
    act(() => everywhere.click());
    expect(onChange).toHaveBeenCalledWith([]);
  });
});
