// Serve mode across restarts, as a user meets it: the program stopped and started again while the
// browser keeps its profile. Started without --port it comes back at the same address, so what the
// page keeps in the browser's storage (the last session, the theme) is there again; a tab left open
// from the earlier start says that its address is stale and takes the address the new start printed.
// The starts on the program's own port all live in this one file, one after the other.
import { existsSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { launchProfile } from './browser';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { freePort } from './serve';
import { sungPhrase } from './vocal';
import { analyseLead, importByPath, leadCorrected, leadState } from './walk';

/** The port serve mode takes when it is given none. */
const OWN_PORT = 29517;
const EARLIER_START = 'This address is from an earlier start of Varelune. Open the address it printed last.';
const NO_TOKEN = 'This address lacks the token of this run of Varelune. Open the address it printed last.';

let leadPath: string;
let sessionPath: string;
let heldPath: string;

const t = useBrowserTest({
  name: 'serve-restart',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    sessionPath = join(folder, 'song.vlsession');
    heldPath = join(folder, 'held.vlsession');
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

  it('starts a tab that holds a song of the earlier start afresh at the new address, where its last session reopens and saves', async () => {
    const port = await freePort();
    const first = await t.serve({ port });
    const page = await t.openPage({ url: first.url, viewport: { width: 1280, height: 720 } });
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    await importByPath(page, leadPath, WORK_TIMEOUT);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByLabel('Session file path').fill(heldPath);
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');
    await first.stop();
    const second = await t.serve({ port });
    await expect.poll(() => shellText(page), WORK_TIMEOUT).toBe(EARLIER_START);

    // The song's ids belong to the earlier start: the tab reloads at the new address, as the user
    // could have, and the session it saved last reopens by itself, now held by the new start.
    await page.evaluate(() => Object.assign(window, { sameDocument: true }));
    await page.goto(second.url);
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Opened');
    expect(await page.evaluate(() => 'sameDocument' in window)).toBe(false);
    expect(await page.locator('.session-title').textContent()).toBe('held');
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');
    expect(await page.locator('.session-error').count()).toBe(0);
    await page.close();
    expect(t.pageErrors).toEqual([]);
  });

  it('keeps the unsaved work of a tab given an earlier start\'s address: it exports, and goes on at the printed address', async () => {
    const port = await freePort();
    const first = await t.serve({ port });
    await first.stop();
    const second = await t.serve({ port });
    const page = await t.openPage({ url: second.url, viewport: { width: 1280, height: 720 } });
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    await importByPath(page, leadPath, WORK_TIMEOUT);
    await analyseLead(page);
    await leadCorrected(page, WORK_TIMEOUT);

    // The earlier start's address (from the history, a bookmark) opened in the tab: the running
    // server refuses its token, so the tab keeps the one that works, and its song.
    await page.evaluate(() => Object.assign(window, { sameDocument: true }));
    await page.goto(first.url);
    await expect.poll(() => shellText(page), WORK_TIMEOUT).toBe(EARLIER_START);
    expect(await page.evaluate(() => 'sameDocument' in window)).toBe(true);
    expect(await leadState(page)).toEqual({ state: 'ready', name: 'lead.wav', stage: 'review' });
    const exported = join(t.folder, 'kept.wav');
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Export' });
    await dialog.getByLabel('Format').selectOption({ label: 'WAV 24-bit' });
    await dialog.getByLabel('Destination file').fill(exported);
    await dialog.getByRole('button', { name: 'Export vocal…' }).click();
    const notice = dialog.locator('.alert');
    await expect.poll(async () => ((await notice.count()) === 1 ? await notice.textContent() : ''), WORK_TIMEOUT).toContain(exported);
    expect(existsSync(exported)).toBe(true);
    await dialog.getByRole('button', { name: 'Close export', exact: true }).click();

    // The printed address again: the same document goes on, connected, with its work.
    await page.goto(second.url);
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    expect(await page.evaluate(() => 'sameDocument' in window)).toBe(true);
    expect(await leadState(page)).toEqual({ state: 'ready', name: 'lead.wav', stage: 'exported' });
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByLabel('Session file path').fill(join(t.folder, 'kept.vlsession'));
    await page.getByRole('button', { name: 'Save session', exact: true }).click();
    await expect.poll(() => page.locator('.session-name').textContent(), WORK_TIMEOUT).toBe('Saved');
    await page.close();
    await second.stop();
    expect(t.pageErrors).toEqual([]);
  });

  it('keeps a page connected that was busy for 6 s as its event socket opened', async () => {
    const app = await t.serve({ port: await freePort() });
    const sockets: { closed: boolean }[] = [];
    const page = await t.openPage({
      url: app.url,
      prepare: async (opened) => {
        opened.on('websocket', (socket) => {
          const seen = { closed: false };
          sockets.push(seen);
          socket.on('close', () => { seen.closed = true; });
        });
        // The page's script holds its thread for 6 s right after it opens its first event socket,
        // longer than the server waits for the token.
        await opened.addInitScript(`{
          const Real = window.WebSocket;
          let first = true;
          window.WebSocket = function (url, protocols) {
            const socket = new Real(url, protocols);
            if (first) {
              first = false;
              for (const end = Date.now() + 6000; Date.now() < end;);
            }
            return socket;
          };
        }`);
      },
    });
    // The server closed the late socket; the page opens another, which the token keeps open.
    await expect.poll(() => sockets.length, WORK_TIMEOUT).toBe(2);
    expect(sockets[0]!.closed).toBe(true);
    await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
    expect(sockets[1]!.closed).toBe(false);
    expect(await shellText(page)).not.toBe(EARLIER_START);
    await page.close();
    expect(t.pageErrors).toEqual([]);
  });

  it('tells a tab at the bare address, or with a fragment that is no token, to open the printed address', async () => {
    const app = await t.serve({ port: await freePort() });
    for (const url of [app.base, `${app.base}#token=abc`]) {
      const page = await t.openPage({ url });
      await expect.poll(() => shellText(page), WORK_TIMEOUT).toBe(NO_TOKEN);
      expect(await shellState(page)).toBe('error');
      // Opening the printed address in the tab connects it.
      await page.goto(app.url);
      await expect.poll(() => shellState(page), WORK_TIMEOUT).toBe('connected');
      await page.close();
    }
    expect(t.pageErrors).toEqual([]);
  });
});
