// The studio frame in a real browser against `varelune --serve`, walked as a new user would: a
// vocal imported by typed path, analysed and corrected by itself, listened to both ways, edited,
// undone and redone, and the quit that asks before it drops the work.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import type { ServedApp } from './serve';
import { analyseLead, importByPath } from './walk';
import { sungPhrase } from './vocal';

let vocalPath: string;

const t = useBrowserTest({
  name: 'studio',
  files: (folder) => {
    vocalPath = join(folder, 'phrase.wav');
    writeFileSync(vocalPath, sungPhrase(44_100, 1.2, [220, 246.94, 261.63]));
  },
  serve: false,
  page: false,
});

async function openStudio(app: ServedApp, colorScheme: 'light' | 'dark'): Promise<Page> {
  const page = await t.openPage({ viewport: { width: 1280, height: 800 }, colorScheme, url: app.url });
  // A loaded machine needs more than a second for the page's first answer.
  await expect.poll(() => page.locator('.shell-status .shell-text').textContent(), WORK_TIMEOUT).toBe(
    'Desktop shell connected · v0.5.19',
  );
  return page;
}

describe('studio walk', () => {
  let app: ServedApp;
  let page: Page;

  beforeAll(async () => {
    app = await t.serve();
  });

  afterAll(async () => {
    // Unsaved work holds the quit back, so the page goes first.
    await page?.close();
    await app?.stop();
  });

  const stage = () => page.locator('.app').getAttribute('data-workflow-stage');
  const amount = () => page.locator('#amount').inputValue();
  const pressed = (name: string) => page.getByRole('button', { name, exact: true }).getAttribute('aria-pressed');
  // An edit renders again by itself; history steps wait until that render is done.
  const settled = async () => {
    await expect.poll(stage, WORK_TIMEOUT).toBe('review');
    await expect.poll(() => page.locator('.lead-import .render-badge').textContent()).toBe('Current');
  };
  // Moves focus off any field, as a click on an empty part of the page does.
  const leaveFields = () => page.locator('#lead-import-title').click();

  it('shows the connection, imports a typed path, analyses, and corrects the vocal by itself', async () => {
    page = await openStudio(app, 'dark');
    expect(await stage()).toBe('empty');
    await importByPath(page, vocalPath, WORK_TIMEOUT);
    await analyseLead(page);
    await settled();
    expect(await page.locator('.time-display .total').textContent()).toBe('00:03.600');
    expect(t.pageErrors).toEqual([]);
  });

  it('switches between the original and the corrected vocal with A and B', async () => {
    await leaveFields();
    await expect.poll(() => page.getByRole('button', { name: 'B Corrected', exact: true }).isEnabled()).toBe(true);
    for (const [key, original, corrected] of [['a', 'true', 'false'], ['b', 'false', 'true'], ['A', 'true', 'false']]) {
      await page.keyboard.press(key!);
      await expect.poll(() => pressed('A Original'), { message: `after ${key}` }).toBe(original);
      expect(await pressed('B Corrected'), `after ${key}`).toBe(corrected);
    }
  });

  it('undoes two amount changes as one step and redoes them, through keys and the menu', async () => {
    const before = await amount();
    await page.locator('#amount').focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    const after = await amount();
    expect(Number(after)).toBe(Number(before) - 2);
    await settled();
    await leaveFields();
    await page.keyboard.press('Control+z');
    await expect.poll(amount).toBe(before);
    await settled();
    await page.keyboard.press('Control+Shift+Z');
    await expect.poll(amount).toBe(after);
    await settled();

    // Typing in the path field and undoing it there undoes the typing, not the session.
    await page.locator('.lead-import').getByRole('button', { name: 'Replace by path…', exact: true }).click();
    const field = page.getByLabel('Audio file path');
    await field.pressSequentially('/tmp/other.wav');
    await page.keyboard.press('Control+z');
    await expect.poll(() => field.inputValue()).toBe('');
    await page.getByRole('button', { name: 'Cancel', exact: true }).click();
    expect(await amount()).toBe(after);

    // Serve mode's stand-in for the native menu: the Undo item undoes as the shortcut does, and
    // finds the step the field's own undo left in place.
    const reply = await fetch(`${app.base}menu/session-undo`, {
      method: 'POST',
      headers: { 'x-varelune-token': app.token },
    });
    expect(reply.status).toBe(204);
    await expect.poll(amount).toBe(before);
    await settled();
  });

  it('draws the studio in both themes and keeps a picture of each', async () => {
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await page.mouse.move(0, 0);
      await page.screenshot({ path: t.picture(`studio-${colorScheme}.png`) });
    }
    expect(t.pageErrors).toEqual([]);
  });

  it('asks before a quit drops the recording, and continuing without saving ends with status 0', async () => {
    app.signal('SIGTERM');
    const prompt = page.getByRole('dialog', { name: 'Save your session first?' });
    await expect.poll(() => prompt.isVisible(), WORK_TIMEOUT).toBe(true);
    expect(await app.exitStatus(500)).toBeNull();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Cancel');
    await prompt.getByRole('button', { name: 'Continue without saving' }).click();
    expect(await app.exitStatus(WORK_TIMEOUT.timeout)).toBe(0);
  });
});

describe('quit without a recording', () => {
  it('ends at once with status 0', async () => {
    const app = await t.serve();
    const page = await openStudio(app, 'dark');
    try {
      app.signal('SIGTERM');
      expect(await app.exitStatus(WORK_TIMEOUT.timeout)).toBe(0);
      expect(await page.getByRole('dialog').count()).toBe(0);
    } finally {
      await page.close();
      await app.stop();
    }
  });
});
