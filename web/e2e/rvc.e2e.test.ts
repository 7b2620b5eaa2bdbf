// Connecting an RVC folder in a real browser against `varelune --serve`: serve mode has no folder
// chooser, so the folder is typed. The folder holds the twelve required files with dummy bytes.
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest } from './fixture';

const REQUIRED = [
  '.venv/bin/python',
  'checkpoints/best.pth',
  'training-config.json',
  'trained-voice.index',
  'rvc/infer/vc/pipeline.py',
  'rvc/infer/hubert.py',
  'rvc/infer/module/models.py',
  'rvc/infer/rmvpe.py',
  'rvc/assets/hubert_base/preprocessor_config.json',
  'rvc/assets/rmvpe.pt',
  'rvc/assets/hubert_base/config.json',
  'rvc/assets/hubert_base/pytorch_model.bin',
];

const t = useBrowserTest({
  name: 'rvc',
  files: (folder) => {
    for (const file of REQUIRED) {
      const path = join(folder, 'voice', file);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, 'x');
    }
    chmodSync(join(folder, 'voice', '.venv/bin/python'), 0o755);
  },
  serve: (folder) => ({ env: { XDG_CONFIG_HOME: join(folder, 'config'), XDG_CACHE_HOME: join(folder, 'cache') } }),
  page: { viewport: { width: 1280, height: 800 } },
});

// The tracks page offers the connection in its header; the harmonies panel below it offers the same one.
const header = () => t.page.locator('.tracks-head');

describe('RVC connection', () => {
  it('connects a typed folder in the tracks header and shows the connected voice', async () => {
    await t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks' }).click();
    const info = header().getByRole('button', { name: 'RVC model connection' });
    await info.click();
    const popover = t.page.getByRole('dialog', { name: 'RVC model connection' });
    await expect.poll(() => popover.textContent()).toContain('No local model connected.');
    await popover.getByRole('button', { name: 'Connect RVC folder…' }).click();
    await t.page.getByLabel('Folder path').fill(join(t.folder, 'missing'));
    await t.page.getByRole('button', { name: 'Connect', exact: true }).click();
    await info.click();
    await expect
      .poll(() => t.page.getByRole('dialog', { name: 'RVC model connection' }).textContent())
      .toContain('The local RVC files could not be read or written.');

    await t.page.getByRole('dialog', { name: 'RVC model connection' }).getByRole('button', { name: 'Connect RVC folder…' }).click();
    await t.page.getByLabel('Folder path').fill(join(t.folder, 'voice'));
    await t.page.getByRole('button', { name: 'Connect', exact: true }).click();
    await expect.poll(() => header().locator('.harmony-rvc-info').getAttribute('data-state')).toBe('ready');
    await info.click();
    const connected = t.page.getByRole('dialog', { name: 'RVC model connection' });
    await expect.poll(() => connected.textContent()).toContain('Connected: Local trained voice');
    expect(await connected.getByRole('button', { name: 'Reconnect RVC folder…' }).isVisible()).toBe(true);
  });

  it('shows the connection made in the header in the harmonies panel too', async () => {
    await t.page.keyboard.press('Escape');
    const harmonies = t.page.getByRole('region', { name: 'Harmonies' });
    expect(await harmonies.locator('.harmony-rvc-info').getAttribute('data-state')).toBe('ready');
    await harmonies.getByRole('button', { name: 'RVC model connection' }).click();
    await expect
      .poll(() => t.page.getByRole('dialog', { name: 'RVC model connection' }).textContent())
      .toContain('Connected: Local trained voice');
  });
});
