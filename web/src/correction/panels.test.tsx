// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import type { KeyCandidate, TuningSettings } from '../domain/audio';
import type { AnalysisView, RenderView } from '../domain/session';
import { correctedAudio, tuningSettings } from '../testing/records';
import { act, render } from '../testing/render';
import { CorrectionSettingsPanel } from './CorrectionSettingsPanel';
import { isAmbiguous, keyCandidates, KeyDetectionPanel, withScale, withTonic } from './KeyDetectionPanel';
import { renderBadge } from './RenderBadge';
import { BeatGridPanel, PhraseTimingPanel } from './RhythmPanels';

const button = (view: Element, name: string) =>
  Array.from(view.querySelectorAll('button')).find(
    (element) => element.getAttribute('aria-label') === name || element.textContent?.trim() === name,
  )!;
const setInput = (input: HTMLInputElement | HTMLSelectElement, value: string) =>
  act(() => {
    const prototype = input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, 'value')!.set!.call(input, value);
    input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  });

const stale = (issue: { kind: 'failed'; message: string } | { kind: 'cancelled' } | null): RenderView => ({
  kind: 'stale', render: correctedAudio(), reason: 'Changed.', issue,
});

describe('RenderBadge', () => {
  const cases: [string, RenderView, string, string][] = [
    ['none', { kind: 'none' }, 'Not applied', 'neutral'],
    ['rendering', { kind: 'rendering', progress: null }, 'Rendering', 'busy'],
    ['current', { kind: 'current', render: correctedAudio() }, 'Current', 'ok'],
    ['stale after a failure', stale({ kind: 'failed', message: 'x' }), 'Render failed', 'danger'],
    ['stale after a cancel', stale({ kind: 'cancelled' }), 'Cancelled', 'warn'],
    ['stale', stale(null), 'Out of date', 'warn'],
    ['cancelled', { kind: 'cancelled' }, 'Cancelled', 'warn'],
    ['error', { kind: 'error', title: 'T', detail: 'D' }, 'Render failed', 'danger'],
  ];
  it.each(cases)('%s', (_name, view, text, tone) => expect(renderBadge(view)).toEqual({ text, tone }));
});

function panel(props: Partial<Parameters<typeof CorrectionSettingsPanel>[0]> = {}) {
  const onChange = vi.fn();
  const onApply = vi.fn();
  const view = render(
    <CorrectionSettingsPanel
      automatic
      settings={tuningSettings()}
      enabled
      render={{ kind: 'none' }}
      onChange={onChange}
      onApply={onApply}
      {...props}
    />,
  );
  return { view, onChange, onApply };
}

describe('CorrectionSettingsPanel', () => {
  it('states the render’s sections and its peak protection', () => {
    const current: RenderView = {
      kind: 'current',
      render: correctedAudio({ correctedNotes: 7, peakGainDb: -0.35, processing: { sections: 3, reusedSections: 2, processedSeconds: 2.44 } }),
    };
    const { view } = panel({ render: current });
    expect(view.textContent).toContain('7 note segments corrected');
    expect(view.querySelector('.render-sections')!.textContent).toBe('1 of 3 sections updated · 2.4 s of audio.');
    expect(view.textContent).toContain('24-bit WAV · -0.35 dB peak protection');
    const plain = panel({ render: { kind: 'current', render: correctedAudio({ warnings: ['a', 'b'] }) } }).view;
    expect(plain.textContent).toContain('Render details · 2 notes');
    expect(Array.from(plain.querySelectorAll('.inspector-note')).map((note) => note.textContent)).toContain('24-bit WAV');
  });

  it('offers Retry now after a cancelled automatic render, and the primary apply when manual', () => {
    const { view, onApply } = panel({ render: stale({ kind: 'cancelled' }) });
    expect(view.textContent).toContain('Edits apply automatically.');
    act(() => button(view, 'Retry now').click());
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(button(panel({ render: stale(null) }).view, 'Retry now')).toBeUndefined();
    const quantized = tuningSettings({ quantization: { enabled: true, bpm: 120, phaseSeconds: 0, subdivision: 2, strength: 0.5 } });
    expect(button(panel({ automatic: false, settings: quantized }).view, 'Apply pitch & rhythm')).toBeDefined();
    expect(button(panel({ automatic: false, render: stale(null) }).view, 'Update correction')).toBeDefined();
  });

  it('writes the amount in the "amount" group and vibrato from the older fields', () => {
    const settings = tuningSettings({ preserveVibrato: false });
    const { view, onChange } = panel({ settings });
    setInput(view.querySelector<HTMLInputElement>('#amount')!, '80');
    expect(onChange).toHaveBeenLastCalledWith({ ...settings, correctionAmount: 0.8 }, 'amount');
    expect(view.querySelector<HTMLInputElement>('#vibrato-reduction')!.value).toBe('100');
    setInput(view.querySelector<HTMLInputElement>('#vibrato-reduction')!, '40');
    expect(onChange).toHaveBeenLastCalledWith({ ...settings, vibrato: { reduction: 0.4, limitCents: null } }, 'vibrato-reduction');
  });

  it('resets pitch, timing or both as one edit each', () => {
    const settings = tuningSettings({
      correctionAmount: 0.9,
      noteTiming: [{ noteId: 'a', offsetSeconds: 0.1 }],
      quantization: { enabled: true, bpm: 100, phaseSeconds: 0, subdivision: 2, strength: 1 },
    });
    const { view, onChange } = panel({ settings });
    act(() => button(view, 'Reset both').click());
    const both = onChange.mock.calls[0]![0] as TuningSettings;
    expect([both.correctionAmount, both.noteTiming, both.quantization?.enabled, onChange.mock.calls[0]![1]]).toEqual([0, [], false, undefined]);
  });

  it('turns a limit off and on again at 50 cents', () => {
    const settings = tuningSettings({ vibrato: { reduction: 0, limitCents: 120 } });
    const { view, onChange } = panel({ settings });
    act(() => view.querySelector<HTMLButtonElement>('#vibrato-limit')!.click());
    expect(onChange).toHaveBeenLastCalledWith({ ...settings, vibrato: { reduction: 0, limitCents: null } }, undefined);
    const off = tuningSettings({ vibrato: { reduction: 0, limitCents: null } });
    const again = panel({ settings: off });
    act(() => again.view.querySelector<HTMLButtonElement>('#vibrato-limit')!.click());
    expect(again.onChange).toHaveBeenLastCalledWith({ ...off, vibrato: { reduction: 0, limitCents: 50 } }, undefined);
  });
});

describe('KeyDetectionPanel', () => {
  const candidate = (tonic: 'C' | 'A', confidence: number): KeyCandidate => ({ key: { tonic, scale: 'major' }, confidence });
  const ready = (candidates: KeyCandidate[]): AnalysisView => ({
    kind: 'ready',
    audio: { assetId: 'a', fileName: 'f.wav', format: 'wav', durationSeconds: 1, sampleRateHz: 44100, channels: 1, bitDepth: 16 },
    analysis: { analysisId: 'x', assetId: 'a', frames: [], notes: [], keyCandidates: candidates, warnings: [] },
  });
  const cases: [string, KeyCandidate[], boolean][] = [
    ['0.62 and 0.50 (a lead of 0.12)', [candidate('C', 0.5), candidate('A', 0.62)], true],
    ['0.70 and 0.50', [candidate('C', 0.7), candidate('A', 0.5)], false],
    ['a single 0.49', [candidate('C', 0.49)], true],
    ['none', [], true],
  ];
  it.each(cases)('ambiguity of %s', (_name, candidates, ambiguous) => {
    const view = ready(candidates);
    expect(isAmbiguous(view, keyCandidates(view))).toBe(ambiguous);
  });

  it('sets a tonic in major, keeps the scale, clears the key and never sends "Unset"', () => {
    const none = tuningSettings();
    const minor = tuningSettings({ keyOverride: { tonic: 'D', scale: 'minor' } });
    expect(withTonic(none, 'E').keyOverride).toEqual({ tonic: 'E', scale: 'major' });
    expect(withTonic(minor, 'F#').keyOverride).toEqual({ tonic: 'F#', scale: 'minor' });
    expect(withTonic(minor, 'auto').keyOverride).toBeNull();
    expect(withScale(minor, 'auto')).toBeNull();
    expect(withScale(none, 'minor')).toBeNull();
    expect(withScale(minor, 'chromatic')!.keyOverride).toEqual({ tonic: 'D', scale: 'chromatic' });
  });

  it('lists the candidates best first and disables the scale without a key', () => {
    const onUseKey = vi.fn();
    const view = render(
      <KeyDetectionPanel
        view={ready([candidate('C', 0.5), candidate('A', 0.8)])}
        settings={tuningSettings()}
        enabled
        busy={false}
        onChange={() => {}}
        onUseKey={onUseKey}
      />,
    );
    expect(view.querySelector('.disclosure-summary')!.textContent).toBe('Detected A major Likely');
    expect(view.querySelector<HTMLSelectElement>('#scale')!.disabled).toBe(true);
    act(() => view.querySelectorAll<HTMLButtonElement>('.key-candidates button')[0]!.click());
    expect(onUseKey).toHaveBeenCalledWith(candidate('A', 0.8));
  });
});

describe('rhythm panels', () => {
  function beatGrid(props: Partial<Parameters<typeof BeatGridPanel>[0]> = {}) {
    const onChange = vi.fn();
    const onBarOne = vi.fn();
    const view = render(
      <BeatGridPanel
        settings={tuningSettings()}
        enabled
        grid={null}
        detecting={false}
        hasBacking={false}
        backingOffset={0}
        onDetect={() => {}}
        onChange={onChange}
        onBarOne={onBarOne}
        {...props}
      />,
    );
    return { view, onChange, onBarOne };
  }

  it('shows the defaults and writes the whole object when switched on', () => {
    const onChange = vi.fn();
    const view = render(<PhraseTimingPanel settings={tuningSettings()} enabled onChange={onChange} render={null} />);
    expect(view.querySelector<HTMLInputElement>('#rhythm-strength')!.value).toBe('50');
    act(() => view.querySelector<HTMLButtonElement>('#rhythm-enabled')!.click());
    expect(onChange).toHaveBeenCalledWith(
      tuningSettings({ quantization: { enabled: true, bpm: 120, phaseSeconds: 0, subdivision: 2, strength: 0.5 } }),
    );
    const plain = beatGrid().view;
    expect(plain.querySelector('[role="status"]')!.textContent).toBe('Add backing to detect the beat');
    expect(button(plain, 'Detect beat').disabled).toBe(true);
  });

  it('writes a tempo only within 40 to 240 and keeps doubling and halving in range', () => {
    const { view, onChange } = beatGrid();
    const tempo = view.querySelector<HTMLInputElement>('#rhythm-bpm')!;
    setInput(tempo, '250');
    expect(onChange).not.toHaveBeenCalled();
    setInput(tempo, '240');
    expect(onChange.mock.calls[0]![0].quantization.bpm).toBe(240);
    setInput(tempo, 'abc');
    act(() => void tempo.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(tempo.value).toBe('120');
    const at = (bpm: number) =>
      beatGrid({ settings: tuningSettings({ quantization: { enabled: false, bpm, phaseSeconds: 0, subdivision: 2, strength: 0.5 } }) }).view;
    expect([button(at(121), 'Double tempo').disabled, button(at(120), 'Double tempo').disabled]).toEqual([true, false]);
    expect([button(at(79), 'Halve tempo').disabled, button(at(80), 'Halve tempo').disabled]).toEqual([true, false]);
  });

  it('uses the detected grid with the backing offset, and bar 1 only when reliable', () => {
    const grid = { bpm: 97.5, phase: 0.4321, reliable: true, downbeat: 2, downbeatReliable: false };
    const { view, onChange, onBarOne } = beatGrid({ grid, hasBacking: true, backingOffset: 1.5 });
    expect(view.querySelector('[role="status"]')!.textContent).toBe('97.5 BPM detected · bar 1 unclear, set it by ear');
    act(() => button(view, 'Use detected grid').click());
    expect(onChange.mock.calls[0]![0].quantization).toEqual({ enabled: true, bpm: 97.5, phaseSeconds: 1.932, subdivision: 2, strength: 0.5 });
    expect(onBarOne).not.toHaveBeenCalled();
    const sure = beatGrid({ grid: { ...grid, downbeatReliable: true }, hasBacking: true, backingOffset: 1.5 });
    expect(sure.view.querySelector('[role="status"]')!.textContent).toBe('97.5 BPM detected · bar 1 at 3.16 s');
    act(() => button(sure.view, 'Use detected grid').click());
    expect(sure.onBarOne).toHaveBeenCalledWith(2);
  });

  it('counts every move of the render and lists the note moves first', () => {
    const moves = [
      { sourceStartSeconds: 1, sourceEndSeconds: 2, sourceSeconds: 1, targetSeconds: 1.04 },
      { sourceStartSeconds: 3, sourceEndSeconds: 4, sourceSeconds: 3, targetSeconds: 2.97 },
    ];
    const view = render(<PhraseTimingPanel settings={tuningSettings()} enabled onChange={() => {}} render={correctedAudio({ timingMoves: moves })} />);
    expect(view.querySelector('.disclosure-summary')!.textContent).toBe('2 phrase starts moved');
    expect(Array.from(view.querySelectorAll('tbody tr')).map((row) => row.textContent)).toEqual(['1.00s1.04s40 ms', '3.00s2.97s-30 ms']);
  });
});
