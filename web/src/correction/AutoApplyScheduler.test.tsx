// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tuningSettings } from '../testing/records';
import { autoApplyKey, createAutoApplyScheduler, startAutoApply, type AutoApplyInputs } from './AutoApplyScheduler';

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

describe('startAutoApply', () => {
  let stop: () => void = () => {};
  afterEach(() => stop());

  /** The driver over inputs that `change` replaces, telling it as a store would. */
  function driver(run: () => void, initial: AutoApplyInputs = { key: 'a', ready: true }) {
    let inputs = initial;
    let listener: () => void = () => {};
    ({ stop } = startAutoApply(() => inputs, (told) => ((listener = told), () => {}), run));
    return (next: AutoApplyInputs) => {
      inputs = next;
      listener();
    };
  }

  it('starts the wait as soon as it is told of the change, not once the page has painted', () => {
    const change = driver(vi.fn(), { key: null, ready: true });
    expect(vi.getTimerCount()).toBe(0);
    change({ key: 'a', ready: true });
    expect(vi.getTimerCount()).toBe(1);
  });

  it('runs nothing while a pointer is down, and the last key once it is released', () => {
    const run = vi.fn();
    driver(run);
    window.dispatchEvent(new Event('pointerdown'));
    vi.advanceTimersByTime(2000);
    expect(run).not.toHaveBeenCalled();
    window.dispatchEvent(new Event('pointerup'));
    vi.advanceTimersByTime(649);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('counts losing the window focus as letting go', () => {
    const run = vi.fn();
    driver(run);
    window.dispatchEvent(new Event('pointerdown'));
    window.dispatchEvent(new Event('blur'));
    vi.advanceTimersByTime(650);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('counts the wait from a playing audition’s end, not from when the page is told it ended', () => {
    const run = vi.fn();
    const change = driver(run, { key: 'a', ready: false });
    const end = performance.now() + 1000;
    change({ key: 'a', ready: true, from: end });
    vi.advanceTimersByTime(1000 + 649);
    expect(run).not.toHaveBeenCalled();
    // The page hears of the end 600 ms late: the wait has run from the end all the same.
    change({ key: 'a', ready: true });
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('starts the wait at once from an audition stopped before its end', () => {
    const run = vi.fn();
    const change = driver(run, { key: 'a', ready: true, from: performance.now() + 5000 });
    vi.advanceTimersByTime(1000);
    expect(run).not.toHaveBeenCalled();
    change({ key: 'a', ready: true });
    vi.advanceTimersByTime(649);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('does not start the wait again for a change that leaves the key and readiness as they were', () => {
    const run = vi.fn();
    const change = driver(run);
    vi.advanceTimersByTime(600);
    change({ key: 'a', ready: true });
    vi.advanceTimersByTime(50);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
