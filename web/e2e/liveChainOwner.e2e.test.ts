// A live chain belongs to the page that opened it: reloading the page ends the old page's chain
// helper, and closing the page ends every helper it had, within a few seconds. Before, each
// reload left one more helper running and a closed browser left them all.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { placeEffect, startChainPage, ZAM_FOLDER, type ChainPage } from './chainPage';
import { notMeasured, watchLateness } from './lateness';
import { helperProcesses, processAlive } from './processes';

// A page whose sockets have closed has 5 s to come back; the app then ends its helpers, and may
// take a few seconds more to notice the close and end them.
const GRACE_MS = 5_000;
const FEW_SECONDS_MS = 3_000;

let chain: ChainPage;

describe.skipIf(!existsSync(join(ZAM_FOLDER, 'ZaMaximX2.vst3')))('a live chain and the page that opened it', () => {
  beforeAll(async () => {
    chain = await startChainPage({ plugin: 'ZaMaximX2', noteSeconds: 0.5, notes: [220, 246.94, 261.63] });
  });

  afterAll(async () => {
    await chain?.close();
  });

  it('ends the helper of a page that reloads or closes', async ({ skip }) => {
    await placeEffect(chain);
    await expect.poll(() => helperProcesses(chain.app.pid).length).toBe(1);
    const [first] = helperProcesses(chain.app.pid);

    await chain.page.reload();
    await expect.poll(() => processAlive(first!)).toBe(false);

    const left = helperProcesses(chain.app.pid);
    const lateness = watchLateness();
    await chain.page.close();
    const closed = Date.now();
    await expect.poll(() => helperProcesses(chain.app.pid).length).toBe(0);
    const took = Date.now() - closed;
    const late = lateness.worst();
    await lateness.stop();
    for (const helper of left) expect(processAlive(helper)).toBe(false);
    expect(chain.pageErrors).toEqual([]);
    skip(late > FEW_SECONDS_MS, notMeasured(late, FEW_SECONDS_MS, 'a closed page\'s helpers have to end after its grace'));
    expect(took, `with this machine ${Math.round(late)} ms late at worst`).toBeLessThan(GRACE_MS + FEW_SECONDS_MS);
  });
});
