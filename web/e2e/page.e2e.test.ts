// The page in a real browser against `varelune --serve`: the command client reaching the back
// end, and the kit's layers, keyboard handling and themes.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useBrowserTest } from './fixture';
import { serveKit, type ServedKit } from './kitPage';

let kit: ServedKit;
// One tab for all tests (a new one costs seconds on a busy machine); each test loads afresh.
const t = useBrowserTest({ name: 'page', page: { viewport: { width: 1100, height: 800 }, url: null } });

beforeAll(async () => {
  kit = await serveKit();
});

afterAll(async () => {
  await kit?.stop();
});

async function openPage(
  path: string,
  media: { reducedMotion?: 'reduce' | 'no-preference'; colorScheme?: 'light' | 'dark' } = {},
): Promise<Page> {
  await t.page.emulateMedia({ reducedMotion: 'no-preference', colorScheme: 'dark', ...media });
  // Through a blank page: going to the same address again would only move to its fragment and
  // keep the previous test's state.
  await t.page.goto('about:blank');
  await t.page.goto(path === '' ? t.app.url : kit.page(path));
  expect(t.pageErrors).toEqual([]);
  return t.page;
}

const focusedText = () => t.page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
const focusedLabel = () =>
  t.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim());

describe('served page', () => {
  it('calls app_status through the command client and shows the answer', async () => {
    await openPage('');
    await expect.poll(() => t.page.locator('.shell-status .shell-text').textContent()).toBe(
      'Desktop shell connected · v0.5.19',
    );
    expect(await t.page.evaluate(() => (window as { __VARELUNE__?: { kind: string } }).__VARELUNE__?.kind)).toBe('serve');
  });
});

describe('served page', () => {
  it('ships only the program’s pages: the kit’s specimen page stays out', async () => {
    const response = await fetch(t.app.page('kit.html'));
    expect(await response.text()).not.toContain('Varelune kit');
    const index = await (await fetch(t.app.page('index.html'))).text();
    expect(index).toContain('<meta name="color-scheme" content="dark light" />');
    expect(index).not.toMatch(/kit-[\w-]+\.(js|css)/);
  });
});

describe('kit', () => {
  it('opens a modal with focus inside, wraps Tab, asks its owner on Escape and returns focus', async () => {
    await openPage('kit.html');
    const session = t.page.getByRole('button', { name: 'Session', exact: true });
    await session.click();
    await t.page.getByRole('button', { name: 'Project settings…' }).click();
    const dialog = t.page.getByRole('dialog', { name: 'Project settings' });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await t.page.evaluate(() => document.activeElement?.id)).toBe('kit-dialog-name');
    await t.page.keyboard.press('Tab');
    await t.page.keyboard.press('Tab');
    expect(await focusedText()).toBe('Save');
    await t.page.keyboard.press('Tab');
    expect(await t.page.evaluate(() => document.activeElement?.id)).toBe('kit-dialog-name');
    await t.page.keyboard.press('Shift+Tab');
    expect(await focusedText()).toBe('Save');
    await t.page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await focusedLabel()).toBe('Session');
  });

  it('moves through a toolbar menu with the keyboard and leaves it with Tab and Escape', async () => {
    await openPage('kit.html');
    const session = t.page.getByRole('button', { name: 'Session', exact: true });
    await session.focus();
    await t.page.keyboard.press('ArrowDown');
    const menu = t.page.getByRole('group', { name: 'Session' });
    await expect.poll(() => menu.isVisible()).toBe(true);
    expect(await session.getAttribute('aria-expanded')).toBe('true');
    const steps: [string, string][] = [
      ['ArrowDown', 'Save Session⌘S'],
      ['End', 'Project settings…'],
      ['ArrowDown', 'Open Session…⌘O'],
      ['ArrowUp', 'Project settings…'],
      ['Home', 'Open Session…⌘O'],
    ];
    expect(await focusedText()).toBe('Open Session…⌘O');
    for (const [key, text] of steps) {
      await t.page.keyboard.press(key);
      expect(await focusedText(), `after ${key}`).toBe(text);
    }
    expect(await t.page.getByRole('button', { name: 'Save Session As…' }).getAttribute('aria-keyshortcuts')).toBe(
      'Shift+Meta+S',
    );
    // Escape closes the menu and puts focus back on its button.
    await t.page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focusedLabel()).toBe('Session');
    // Tab past the last item goes to what follows the menu button, and closes the menu.
    await t.page.keyboard.press('ArrowUp');
    await expect.poll(() => menu.isVisible()).toBe(true);
    await t.page.keyboard.press('End');
    await t.page.keyboard.press('Tab');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await focusedLabel()).toBe('View');
    // Choosing an item runs it and closes the menu.
    await session.click();
    await t.page.getByRole('button', { name: 'Save Session', exact: true }).click();
    await expect.poll(() => menu.count()).toBe(0);
    expect(await t.page.getByTestId('last-action').textContent()).toBe('save');
  });

  it('closes only the topmost layer on Escape, and a click inside a tip keeps its menu', async () => {
    await openPage('kit.html');
    await t.page.getByRole('button', { name: 'View', exact: true }).click();
    const menu = t.page.getByRole('group', { name: 'View' });
    const tip = t.page.getByRole('note', { name: 'About following the playhead' });
    await t.page.getByRole('button', { name: 'About following the playhead' }).click();
    await expect.poll(() => tip.isVisible()).toBe(true);
    await tip.getByRole('button', { name: 'Inside the tip' }).click();
    expect(await menu.isVisible()).toBe(true);
    expect(await tip.isVisible()).toBe(true);
    await t.page.keyboard.press('Escape');
    await expect.poll(() => tip.count()).toBe(0);
    expect(await menu.isVisible()).toBe(true);
    await t.page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    // A press outside dismisses a menu.
    await t.page.getByRole('button', { name: 'View', exact: true }).click();
    await expect.poll(() => menu.isVisible()).toBe(true);
    await t.page.mouse.click(1000, 700);
    await expect.poll(() => menu.count()).toBe(0);
  });

  it('fades a closed menu out, and removes it at once and stills reveals when reduced motion is asked for', async () => {
    for (const [reducedMotion, fades] of [['no-preference', 1], ['reduce', 0]] as const) {
      await openPage('kit.html', { reducedMotion });
      await t.page.getByRole('button', { name: 'Session', exact: true }).click();
      await expect.poll(() => t.page.getByRole('group', { name: 'Session' }).isVisible()).toBe(true);
      const copies = await t.page.evaluate(async () => {
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        await new Promise((done) => requestAnimationFrame(() => done(null)));
        return document.querySelectorAll('.exit-fade').length;
      });
      expect(copies, reducedMotion).toBe(fades);
      await expect.poll(() => t.page.locator('.exit-fade').count()).toBe(0);
      const revealMotion = await t.page.evaluate(
        () => getComputedStyle(document.querySelector('.reveal')!).transitionDuration,
      );
      expect(revealMotion.split(', ').some((duration) => duration !== '0s'), `reveal, ${reducedMotion}`).toBe(
        fades === 1,
      );
      }
  });

  it('draws the light and dark themes and saves a picture of each', async () => {
    await openPage('kit.html', { reducedMotion: 'reduce' });
    const token = (name: string) =>
      t.page.evaluate((variable) => getComputedStyle(document.documentElement).getPropertyValue(variable).trim(), name);
    for (const [theme, background] of [['Light', '#e6e8ec'], ['Dark', '#0e1013']] as const) {
      await t.page.getByRole('button', { name: theme, exact: true }).click();
      expect(await token('--bg-0')).toBe(background);
      await t.page.screenshot({ path: t.picture(`kit-${theme.toLowerCase()}.png`), fullPage: true });
    }
    // Without a choice the system decides; an explicit dark wins over a light system.
    await t.page.emulateMedia({ colorScheme: 'light' });
    await t.page.getByRole('button', { name: 'Auto', exact: true }).click();
    expect(await token('--bg-0')).toBe('#e6e8ec');
    await t.page.getByRole('button', { name: 'Dark', exact: true }).click();
    expect(await token('--bg-0')).toBe('#0e1013');
    expect(parseFloat(await token('--motion-fast'))).toBe(0.12);
  });
});
