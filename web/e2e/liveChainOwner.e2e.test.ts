// A live chain belongs to the page that opened it: reloading the page ends the old page's chain
// helper, and closing the page ends every helper it had, within a few seconds. Before, each
// reload left one more helper running and a closed browser left them all.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { placeEffect, startChainPage, WORK_TIMEOUT, ZAM_FOLDER, type ChainPage } from './chainPage';
import { helperProcesses, processAlive } from './processes';

let chain: ChainPage;

describe.skipIf(!existsSync(join(ZAM_FOLDER, 'ZaMaximX2.vst3')))('a live chain and the page that opened it', () => {
  beforeAll(async () => {
    chain = await startChainPage({ plugin: 'ZaMaximX2', noteSeconds: 0.5, notes: [220, 246.94, 261.63] });
  }, 120_000);

  afterAll(async () => {
    await chain?.close();
  });

  it('ends the helper of a page that reloads or closes', async () => {
    await placeEffect(chain);
    await expect.poll(() => helperProcesses(chain.app.pid).length, WORK_TIMEOUT).toBe(1);
    const [first] = helperProcesses(chain.app.pid);

    await chain.page.reload();
    await expect.poll(() => processAlive(first!), WORK_TIMEOUT).toBe(false);

    const left = helperProcesses(chain.app.pid);
    await chain.page.close();
    const closed = Date.now();
    await expect.poll(() => helperProcesses(chain.app.pid).length, { timeout: 10_000 }).toBe(0);
    expect(Date.now() - closed).toBeLessThan(8_000);
    for (const helper of left) expect(processAlive(helper)).toBe(false);
    expect(chain.pageErrors).toEqual([]);
  }, 120_000);
});
