// Serve mode across restarts, as a user meets it: the program stopped and started again while the
// browser keeps its profile. Started without --port it comes back at the same address, so what the
// page keeps in the browser's storage (the last session, the theme) is there again; a tab left open
// from the earlier start says that its address is stale and takes the address the new start printed.
// The starts on the program's own port all live in this one file, one after the other.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { launchProfile } from './browser';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { freePort } from './serve';
import { sungPhrase } from './vocal';
import { importByPath } from './walk';

/** The port serve mode takes when it is given none. */
const OWN_PORT = 29517;
const EARLIER_START = 'This address is from an earlier start of Varelune. Open the address it printed last.';

let leadPath: string;
let sessionPath: string;

const t = useBrowserTest({
  name: 'serve-restart',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    sessionPath = join(folder, 'song.vlsession');
    writeFileSync(leadPath, sungPhrase(8_000, 1, [220, 246.94, 261.63, 293.66]));
  },
  serve: false,
  page: false,
});

const profiles: BrowserContext[] = [];
afterAll(async () => {
  for (const profile of profiles) await profile.close();
});

/** Chromium on the test's one profile folder, with one page on the address. */
async function openInProfile(url: string): Promise<Page> {
  const profile = await launchProfile(join(t.folder, 'profile'), { viewport: { width: 1280, height: 720 }, reducedMotion: 'reduce' });
  profiles.push(profile);
  const page = profile.pages()[0] ?? (await profile.newPage());
  page.setDefaultTimeout(WORK_TIMEOUT.timeout);
  page.on('pageerror', (error) => t.pageErrors.push(error.message));
  await page.goto(url);
  return page;
}

async function closeProfile(profile: BrowserContext): Promise<void> {
  await profile.close();
  profiles.splice(profiles.indexOf(profile), 1);
}

function portFree(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

const shellState = (page: Page) => page.locator('.shell-status').getAttribute('data-state');
const shellText = (page: Page) => page.locator('.shell-status .shell-text').textContent();

describe('serve mode started again', () => {
  it('without --port comes back at its own address, where the last session reopens in the theme chosen before', async (context) => {
    context.skip(
      !(await portFree(OWN_PORT)),
      `127.0.0.1:${OWN_PORT} is held by another program here, so both starts would take other, different ports`,
    );
    const first = await t.serve({ port: null });
    expect(first.base).toBe(`http://127.0.0.1:${OWN_PORT}/`);
    const page = await openInProfile(first.url);
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('group', { name: 'Appearance' }).getByRole('button', { name: 'Dark' }).click();
    await page.keyboard.press('Escape');
    await importByPath(page, leadPath, WORK_TIMEOUT);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByLabel('Session file path').fill(sessionPath);
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');
    // The user closes the browser and stops the program; later both start again.
    await closeProfile(page.context());
    await first.stop();

    const second = await t.serve({ port: null });
    expect(second.base).toBe(first.base);
    expect(second.token).not.toBe(first.token);
    const again = await openInProfile(second.url);
    await expect.poll(() => again.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Opened');
    expect(await again.locator('.session-title').textContent()).toBe('song');
    expect(await again.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    await again.getByRole('button', { name: 'Settings', exact: true }).click();
    expect(await again.getByRole('group', { name: 'Appearance' }).getByRole('button', { name: 'Dark' }).getAttribute('aria-pressed')).toBe('true');
    await closeProfile(again.context());
    await second.stop();
    expect(t.pageErrors).toEqual([]);
  });

  it('leaves a tab of the earlier start unconnected, saying so, until the new address is opened in it', async () => {
    // An explicit port stands for the program's own, which another program may hold here.
    const port = await freePort();
    const first = await t.serve({ port });
    const page = await t.openPage({ url: first.url, viewport: { width: 1280, height: 720 } });
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    await first.stop();
    const second = await t.serve({ port });
    expect(second.base).toBe(first.base);

    // The tab sees the new run refuse its token, without anything done in it.
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('error');
    expect(await shellText(page)).toBe(EARLIER_START);
    for (const colorScheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ reducedMotion: 'reduce', colorScheme });
      await page.screenshot({ path: t.picture(`earlier-start-${colorScheme}.png`) });
    }
    // A reload keeps the stale address, and the refusal with it.
    await page.reload();
    await expect.poll(() => shellText(page), WORK_TIMEOUT).toBe(EARLIER_START);
    expect(await shellState(page)).toBe('error');

    // Opening the newly printed address changes only the fragment: the same document goes on with the new token.
    await page.evaluate(() => Object.assign(window, { sameDocument: true }));
    await page.goto(second.url);
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    expect(await page.evaluate(() => 'sameDocument' in window)).toBe(true);
    await importByPath(page, leadPath, WORK_TIMEOUT);
    await page.close();
    expect(t.pageErrors).toEqual([]);
  });
});
