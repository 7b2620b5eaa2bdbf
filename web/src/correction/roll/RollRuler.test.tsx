// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MusicalKey } from '../../domain/audio';
import { render } from '../../testing/render';
import { LaneLabels } from './RollRuler';

// jsdom lays nothing out: the label column is given the height it would have.
function columnHeight(height: number): void {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function rect(this: Element) {
    const h = this.classList.contains('roll-lane-labels') ? height : 0;
    return { left: 0, top: 0, x: 0, y: 0, width: 48, height: h, right: 48, bottom: h, toJSON: () => ({}) } as DOMRect;
  });
}

afterEach(() => {
  vi.restoreAllMocks();
});

const C_MAJOR: MusicalKey = { tonic: 'C', scale: 'major' };

describe('lane labels', () => {
  it('on 6 px lanes in C major writes the names of its pentatonic scale and keeps every lane’s label, title and marks', () => {
    columnHeight(6 * 32);
    const root = render(<LaneLabels pitch={{ low: 43, high: 74 }} musicalKey={C_MAJOR} />);
    const labels = [...root.querySelectorAll<HTMLElement>('.roll-lane-label')];
    expect(labels).toHaveLength(32);
    const written = labels.filter((label) => label.textContent !== '');
    expect(written.map((label) => label.textContent)).toEqual([
      'DoC5', 'LaA4', 'SoG4', 'MiE4', 'ReD4', 'DoC4', 'LaA3', 'SoG3', 'MiE3', 'ReD3', 'DoC3', 'LaA2',
    ]);
    expect(labels[0]!.title).toBe('Re · D5');
    expect(labels.filter((label) => label.title === '').length).toBe(0);
    const octaves = labels.filter((label) => label.dataset.octave === 'true');
    expect(octaves.map((label) => label.title)).toEqual(['Do · C5', 'Do · C4', 'Do · C3']);
    const fourth = labels.find((label) => label.title === 'Fa · F4')!;
    expect([fourth.textContent, fourth.dataset.degree, fourth.dataset.inScale]).toEqual(['', '3', 'true']);
  });

  it('on 16 px lanes writes every name', () => {
    columnHeight(16 * 12);
    const root = render(<LaneLabels pitch={{ low: 60, high: 71 }} musicalKey={null} />);
    const labels = [...root.querySelectorAll<HTMLElement>('.roll-lane-label')];
    expect(labels.map((label) => label.textContent)).toEqual(labels.map((label) => label.title));
    expect(labels).toHaveLength(12);
  });
});
