// @vitest-environment jsdom
import { useLayoutEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tuningSettings } from '../testing/records';
import { act, render } from '../testing/render';
import { autoApplyKey, createAutoApplyScheduler, useAutoApplyScheduler } from './AutoApplyScheduler';

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the scheduler', () => {
  it('runs 650 ms after the last change, once per key', () => {
    const scheduler = createAutoApplyScheduler();
    const run = vi.fn();
    scheduler.update('a', true, run);
    vi.advanceTimersByTime(400);
    scheduler.update('b', true, run);
    vi.advanceTimersByTime(649);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    scheduler.update('b', true, run);
    vi.advanceTimersByTime(5000);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('does not retry an attempted key, but a change and back within the wait reruns it', () => {
    const scheduler = createAutoApplyScheduler();
    const run = vi.fn();
    scheduler.update('a', true, run);
    // The apply tells the scheduler its key before it renders, whatever the render's fate.
    scheduler.attemptedKey('a');
    vi.advanceTimersByTime(5000);
    scheduler.update('a', true, run);
    vi.advanceTimersByTime(5000);
    expect(run).not.toHaveBeenCalled();
    scheduler.update('b', true, run);
    vi.advanceTimersByTime(300);
    scheduler.update('a', true, run);
    vi.advanceTimersByTime(650);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('leaves a declined key unattempted, so it runs once the page is free, and an accepted one only once', async () => {
    const scheduler = createAutoApplyScheduler();
    const answers = [false, true];
    const run = vi.fn(async () => answers.shift()!);
    scheduler.update('a', true, run);
    await vi.advanceTimersByTimeAsync(650);
    // Another operation held the page, then ended: the page becomes ready again.
    scheduler.update('a', false, run);
    scheduler.update('a', true, run);
    await vi.advanceTimersByTimeAsync(650);
    expect(run).toHaveBeenCalledTimes(2);
    scheduler.update('a', true, run);
    await vi.advanceTimersByTimeAsync(5000);
    expect(run).toHaveBeenCalledTimes(2);
  });

  it('waits while not ready and forgets its timer on cancel', () => {
    const scheduler = createAutoApplyScheduler();
    const run = vi.fn();
    scheduler.update('a', false, run);
    vi.advanceTimersByTime(1000);
    scheduler.update('a', true, run);
    scheduler.cancel();
    vi.advanceTimersByTime(1000);
    scheduler.update(null, true, run);
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
  });

  it('keys by session generation, analysis and the settings as sent', () => {
    const settings = tuningSettings({ markers: [{ id: 'm', label: 'Verse', seconds: 1 }] });
    expect(autoApplyKey(1, 'an', settings)).toBe(autoApplyKey(1, 'an', tuningSettings()));
    expect(autoApplyKey(2, 'an', settings)).not.toBe(autoApplyKey(1, 'an', settings));
  });
});

function Host({ keyText, run }: { keyText: string; run: () => void }) {
  useAutoApplyScheduler(keyText, true, run);
  return null;
}

/** Counts the pending timers as its own change commits, before any component's passive effects. */
function CommitWatch({ counts }: { counts: number[] }) {
  useLayoutEffect(() => void counts.push(vi.getTimerCount()));
  return null;
}

describe('useAutoApplyScheduler', () => {
  it('starts the wait as the change commits, not once the page has painted', () => {
    const counts: number[] = [];
    render(
      <>
        <Host keyText="a" run={vi.fn()} />
        <CommitWatch counts={counts} />
      </>,
    );
    expect(counts).toEqual([1]);
    expect(vi.getTimerCount()).toBe(1);
  });

  it('runs nothing while a pointer is down, and the last key once it is released', () => {
    const run = vi.fn();
    render(<Host keyText="a" run={run} />);
    act(() => void window.dispatchEvent(new Event('pointerdown')));
    act(() => vi.advanceTimersByTime(2000));
    expect(run).not.toHaveBeenCalled();
    act(() => void window.dispatchEvent(new Event('pointerup')));
    act(() => vi.advanceTimersByTime(649));
    expect(run).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('counts losing the window focus as letting go', () => {
    const run = vi.fn();
    render(<Host keyText="a" run={run} />);
    act(() => void window.dispatchEvent(new Event('pointerdown')));
    act(() => void window.dispatchEvent(new Event('blur')));
    act(() => vi.advanceTimersByTime(650));
    expect(run).toHaveBeenCalledTimes(1);
  });
});
