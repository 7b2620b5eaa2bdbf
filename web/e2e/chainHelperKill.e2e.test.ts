// A vocal chain whose plug-in host helper dies while the song plays, as a crashing plug-in would
// take it down: the Chain workspace says why, the song plays on with the dry vocal, and
// "Reload chains" brings the chain back in a new session and clears the alert.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { placeEffect, startChainPage, ZAM_FOLDER, type ChainPage } from './chainPage';
import { WORK_TIMEOUT } from './fixture';
import { notMeasured, watchLateness, type Lateness } from './lateness';
import { mixLevel, mixMessages, pageNow, tapMix } from './mixTap';
import { helperProcesses, processAlive } from './processes';

// Well above the silence of a stopped mix, well below the sung vocal.
const SOUNDING = 1e-3;
const STOPPED =
  'The vocal chain stopped processing. The vocal continues without plugins, in sync. ' +
  'Change the chain or press Reload chain to reconnect. ';

// A block sent to the chain plays about 0.35 s later: it has that long to come back processed,
// or the stage falls back to the dry vocal for a moment.
const KEEP_UP_MS = 350;

let chain: ChainPage;
let page: Page;
// Since the reload: when it was (the page's clock) and how late this machine ran at worst.
let reloadedAt = 0;
let lateness: Lateness;
let late = Number.POSITIVE_INFINITY;
// Each live session's address as opened, and the frames its socket brought back to the page.
const endpoints: string[] = [];
const framesBack = new Map<string, number>();

const count = (name: string) => chain.commands.filter((command) => command === name).length;
const transport = () => page.getByRole('region', { name: 'Transport' });
const alert = () => page.locator('.chain-alert');
const fallbacksSince = async (at: number) =>
  (await mixMessages(page)).filter((message) => message.type === 'vst-fallback' && message.stage === 0 && message.at > at);

/** The vocal stage's fallback reports so far, each with its time in ms from `from` (the page's clock). */
async function vocalFallbacks(from: number): Promise<string> {
  const reports = (await mixMessages(page)).filter((message) => message.type === 'vst-fallback' && message.stage === 0);
  return reports.map((report) => `${report.active === true ? 'dry' : 'processed'} at ${Math.round(report.at - from)} ms`).join(', ');
}

/** The transport's position readout in seconds. */
async function position(): Promise<number> {
  const text = (await page.getByRole('timer', { name: 'Playback position' }).locator('span').first().textContent()) ?? '';
  const match = /^(\d+):(\d+\.\d+)$/.exec(text);
  return match === null ? Number.NaN : Number(match[1]) * 60 + Number(match[2]);
}

/** Frames back so far on the newest session's socket. */
const newestFrames = () => framesBack.get(endpoints.at(-1) ?? '') ?? 0;

function watchSessions(watched: Page): Promise<void> {
  watched.on('response', (response) => {
    if (new URL(response.url()).pathname !== '/ipc/vst3_stream_open') return;
    response.json().then(
      (body: { endpoint?: unknown }) => typeof body.endpoint === 'string' && endpoints.push(body.endpoint),
      () => {},
    );
  });
  watched.on('websocket', (socket) => {
    framesBack.set(socket.url(), 0);
    socket.on('framereceived', () => framesBack.set(socket.url(), (framesBack.get(socket.url()) ?? 0) + 1));
  });
  return tapMix(watched);
}

describe.skipIf(!existsSync(join(ZAM_FOLDER, 'ZaMaximX2.vst3')))('a vocal chain whose helper is killed while playing', () => {
  beforeAll(async () => {
    // 80 s: long enough to keep playing through the failure and the reload on a loaded machine,
    // whose steps take many times their quiet seconds while the song plays in real time.
    chain = await startChainPage({
      plugin: 'ZaMaximX2',
      noteSeconds: 10,
      notes: [220, 246.94, 261.63, 293.66, 261.63, 246.94, 220, 196],
      prepare: watchSessions,
    });
    page = chain.page;
  });

  afterAll(async () => {
    await lateness?.stop();
    await chain?.close();
  });

  it('imports and corrects a vocal and places ZaMaximX2 in its chain', async () => {
    await placeEffect(chain);
  });

  it('says the chain stopped, plays on dry and in time, and reloads into a new session', async () => {
    const play = transport().getByRole('button', { name: 'Play', exact: true });
    await expect.poll(() => play.isEnabled(), WORK_TIMEOUT).toBe(true);
    await play.click();
    await expect.poll(() => helperProcesses(chain.app.pid).length, WORK_TIMEOUT).toBe(1);
    const [helper] = helperProcesses(chain.app.pid);
    // Processed blocks come back from the chain and the mix sounds before anything fails.
    await expect.poll(() => endpoints.length, WORK_TIMEOUT).toBe(1);
    await expect.poll(newestFrames, WORK_TIMEOUT).toBeGreaterThan(20);
    await expect.poll(() => mixLevel(page), WORK_TIMEOUT).toBeGreaterThan(SOUNDING);
    // Nothing has failed yet (a chain falling behind on a late machine only says it is catching up).
    expect((await alert().allTextContents()).join(' | ')).not.toContain(STOPPED);

    const killedAt = await pageNow(page);
    process.kill(helper!, 'SIGKILL');
    await expect.poll(() => processAlive(helper!), WORK_TIMEOUT).toBe(false);

    // The text names the chain, the part that plays on, what to do, and the back end's reason.
    await expect.poll(async () => ((await alert().count()) === 1 ? await alert().textContent() : ''), WORK_TIMEOUT).toContain(STOPPED);
    const text = (await alert().textContent()) ?? '';
    expect(text.slice(text.indexOf(STOPPED) + STOPPED.length)).toMatch(/^Vocal chain audio connection: .+Reload chains$/);

    // The song goes on: the transport keeps moving and the vocal sounds, its stage playing its own
    // dry signal in place of the lost chain.
    expect(await transport().getByRole('button', { name: 'Pause', exact: true }).isVisible()).toBe(true);
    const failedAt = await position();
    await expect.poll(position, WORK_TIMEOUT).toBeGreaterThan(failedAt + 0.5);
    await expect.poll(() => mixLevel(page), WORK_TIMEOUT).toBeGreaterThan(SOUNDING);
    // The mix reports a stage's fallback only when it changes, so a stage that fell behind before
    // the kill (a chain late on a loaded machine) plays dry through it and reports nothing new: its
    // last report is what it plays now.
    await expect.poll(() => vocalFallbacks(killedAt), WORK_TIMEOUT).toMatch(/dry at -?\d+ ms$/);
    expect(count('vst3_stream_open')).toBe(1);

    reloadedAt = await pageNow(page);
    lateness = watchLateness();
    const closes = count('vst3_stream_close');
    await alert().getByRole('button', { name: 'Reload chains' }).click();
    await expect.poll(async () => (await alert().allTextContents()).join(' | '), WORK_TIMEOUT).not.toContain(STOPPED);
    await expect.poll(() => helperProcesses(chain.app.pid).length, WORK_TIMEOUT).toBe(1);
    expect(helperProcesses(chain.app.pid)).not.toContain(helper);
    expect(count('vst3_stream_open')).toBe(2);
    expect(count('vst3_stream_close')).toBe(closes + 1);

    // The new session processes again: its blocks come back and the song still plays.
    await expect.poll(() => endpoints.length, WORK_TIMEOUT).toBe(2);
    expect(endpoints[1]).not.toBe(endpoints[0]);
    await expect.poll(newestFrames, WORK_TIMEOUT).toBeGreaterThan(20);
    expect(await transport().getByRole('button', { name: 'Pause', exact: true }).isVisible()).toBe(true);
    await expect.poll(() => mixLevel(page), WORK_TIMEOUT).toBeGreaterThan(SOUNDING);
    expect((await alert().allTextContents()).join(' | ')).not.toContain(STOPPED);

    await transport().getByRole('button', { name: 'Pause', exact: true }).click();
    late = lateness.worst();
    await lateness.stop();
    expect(chain.pageErrors).toEqual([]);
  });

  it('keeps the reloaded chain up: its stage never fell back to the dry vocal', async ({ skip }) => {
    skip(late > KEEP_UP_MS, notMeasured(late, KEEP_UP_MS, 'a chain has to send each block back in'));
    const fallbacks = (await fallbacksSince(reloadedAt)).filter((message) => message.active === true);
    expect(fallbacks, `this machine ${Math.round(late)} ms late at worst`).toEqual([]);
  });
});
