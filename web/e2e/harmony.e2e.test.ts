// Harmony voices in a real browser against `varelune --serve`, walked as a new user would: a
// vocal imported, analysed and corrected, a voice added and reshaped, a sung harmony imported by
// path, and a removed voice brought back from the disk cache.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { sungPhrase } from './vocal';
import { analyseLead, harmonyPanel, importByPath, workflowStage } from './walk';

const RATE = 44_100;
const NOTES = [220, 246.94, 261.63];

let vocalPath: string;
let harmonyPath: string;
const renderRequests: string[] = [];
const statsMessages: { cacheHit?: boolean }[] = [];

const t = useBrowserTest({
  name: 'harmony',
  files: (folder) => {
    vocalPath = join(folder, 'lead.wav');
    harmonyPath = join(folder, 'sung.harmony.wav');
    writeFileSync(vocalPath, sungPhrase(RATE, 1.2, NOTES));
    // 2.5 s longer than the lead's 3.6 s.
    writeFileSync(harmonyPath, sungPhrase(RATE, 6.1 / 3, NOTES.map((hertz) => hertz * 1.25)));
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache') } }),
  page: {
    viewport: { width: 1280, height: 900 },
    prepare: async (page) => {
      page.on('request', (request) => {
        if (request.method() === 'POST' && new URL(request.url()).pathname === '/ipc/render_harmony') {
          renderRequests.push(request.url());
        }
      });
      page.on('websocket', (socket) => {
        socket.on('framereceived', ({ payload }) => {
          const text = typeof payload === 'string' ? payload : payload.toString('utf8');
          if (!text.includes('cacheHit')) return;
          const found = /"cacheHit"\s*:\s*(true|false)/.exec(text);
          if (found) statsMessages.push({ cacheHit: found[1] === 'true' });
        });
      });
      // Counts the sources the page starts, so a test can see the voices join the lead.
      await page.addInitScript(() => {
        const counted = window as unknown as { sourcesStarted: number };
        counted.sourcesStarted = 0;
        const start = AudioBufferSourceNode.prototype.start;
        AudioBufferSourceNode.prototype.start = function (...args: Parameters<typeof start>) {
          counted.sourcesStarted += 1;
          return start.apply(this, args);
        };
      });
    },
  },
});

// One track row per voice; a row shows the voice's panel itself until the voice has a waveform.
const voices = () => t.page.locator('.tracks-row[data-kind="harmony"]');
const rowStatus = (index: number) => voices().nth(index).locator('.harmony-status').getAttribute('data-status');

/** Waits a moment for anything a change might send, then says how many renders were asked. */
async function rendersAfter(action: () => Promise<void>): Promise<number> {
  const before = renderRequests.length;
  await action();
  await t.page.waitForTimeout(600);
  return renderRequests.length - before;
}

describe('harmony voices', () => {
  it('renders a third above once the lead is corrected', async () => {
    await importByPath(t.page, vocalPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(() => workflowStage(t.page), WORK_TIMEOUT).toBe('review');
    await expect.poll(() => t.page.locator('.lead-import .render-badge').first().textContent(), WORK_TIMEOUT).toBe('Current');
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();

    const panel = t.page.getByRole('region', { name: 'Harmonies' });
    expect(await panel.getByLabel('New voice', { exact: true }).inputValue()).toBe('2');
    await panel.getByRole('button', { name: 'Add harmony' }).click();
    await expect.poll(() => rowStatus(0)).toBe('rendering');
    expect(await voices().nth(0).locator('.harmony-status').textContent()).toBe('Rendering…');
    const voice = await harmonyPanel(t.page, 'Third above', WORK_TIMEOUT);
    expect(await voice.locator('.harmony-status').textContent()).toBe('Ready');
    expect(await voice.getByLabel('Harmony name', { exact: true }).inputValue()).toBe('Third above');
    await expect.poll(() => voice.getByRole('img', { name: 'Third above waveform' }).isVisible()).toBe(true);
    expect(renderRequests).toHaveLength(1);
  });

  it('changes level, pan, mute, solo and name without rendering, and renders a new interval once', async () => {
    const voice = await harmonyPanel(t.page, 'Third above', WORK_TIMEOUT);
    // Pan, interval, chords and sections sit behind the voice's own settings toggle.
    await voice.getByRole('button', { name: 'Third above settings' }).click();
    const unchanged = await rendersAfter(async () => {
      await voice.getByRole('slider', { name: 'Third above level' }).fill('-12');
      await voice.getByRole('slider', { name: 'Third above pan' }).fill('50');
      await voice.getByRole('button', { name: 'Mute Third above' }).click();
      await voice.getByRole('button', { name: 'Solo Third above' }).click();
    });
    expect(unchanged).toBe(0);
    expect(await voice.locator('.pan-control output').textContent()).toBe('50 R');
    expect(await voice.getByRole('button', { name: 'Mute Third above' }).getAttribute('aria-pressed')).toBe('true');

    const renamed = await rendersAfter(async () => {
      await voice.getByLabel('Harmony name', { exact: true }).fill('Upper');
      await voice.getByLabel('Harmony name', { exact: true }).fill('Third above');
    });
    expect(renamed).toBe(0);

    await voice.getByRole('button', { name: 'Voice, interval and sections' }).click();
    expect(await voice.getByLabel('Voice', { exact: true }).isDisabled()).toBe(true);
    expect(await voice.getByLabel('Voice', { exact: true }).locator('option').nth(1).textContent()).toBe('Local RVC (connect first)');
    const interval = await rendersAfter(async () => {
      await voice.getByLabel('Interval', { exact: true }).selectOption('4');
      await expect.poll(() => voice.locator('.harmony-status').getAttribute('data-status'), WORK_TIMEOUT).toBe('ready');
    });
    expect(interval).toBe(1);
    expect(await voice.getByLabel('Harmony name', { exact: true }).inputValue()).toBe('Fifth above');
  });

  it('imports a sung harmony by path and notes that it is longer than the recording', async () => {
    await t.page.getByRole('button', { name: 'Import harmony audio by path' }).click();
    await t.page.getByLabel('Audio file path').fill(harmonyPath);
    await t.page.getByRole('button', { name: 'Add as harmony', exact: true }).click();
    await expect.poll(() => voices().count(), WORK_TIMEOUT).toBe(2);
    const voice = await harmonyPanel(t.page, 'sung.harmony', WORK_TIMEOUT);
    expect(await voice.getByLabel('Harmony name', { exact: true }).inputValue()).toBe('sung.harmony');
    expect(await voice.getByText('The file is 2.50 s longer than the recording; the extra end is left out.').isVisible()).toBe(true);
  });

  it('answers a voice removed and added again from the disk cache', async () => {
    const removed = await harmonyPanel(t.page, 'Fifth above', WORK_TIMEOUT);
    await removed.getByRole('button', { name: 'Remove Fifth above' }).click();
    await expect.poll(() => voices().count()).toBe(1);
    const panel = t.page.getByRole('region', { name: 'Harmonies' });
    await panel.getByLabel('New voice', { exact: true }).selectOption('4');
    const statsBefore = statsMessages.length;
    await panel.getByRole('button', { name: 'Add harmony' }).click();
    await harmonyPanel(t.page, 'Fifth above', WORK_TIMEOUT);
    await expect.poll(() => statsMessages.length).toBeGreaterThan(statsBefore);
    expect(statsMessages[statsMessages.length - 1]).toEqual({ cacheHit: true });
  });

  it('plays every voice beside the lead', async () => {
    const started = () => t.page.evaluate(() => (window as unknown as { sourcesStarted: number }).sourcesStarted);
    const before = await started();
    const transport = t.page.getByRole('region', { name: 'Transport' });
    await transport.getByRole('button', { name: 'Play', exact: true }).click();
    // The lead and both voices.
    await expect.poll(started).toBe(before + 3);
    await t.page.locator('.tracks-selected-panel').getByRole('slider', { name: 'Fifth above level' }).fill('3');
    await transport.getByRole('button', { name: 'Pause', exact: true }).click();
    expect(await started()).toBe(before + 3);
    expect(t.pageErrors).toEqual([]);
  });
});
