// The studio's compact look in a real browser against `varelune --serve`, in both themes: it
// flattens the kit's buttons but keeps every other state of theirs (a primary button readable on
// hover and press, the pressed look, toggles on and disabled, a menu item's keyboard focus), every
// small text and icon inside a control stays legible, a muted lane's level pill keeps its fill
// whole, a bypassed chain fades a muted lane's parts once, and every icon a dialog asks for is
// drawn. Pictures of each at 1280×720.
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { writeFirstSong } from './firstSong';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { contrastOf, cover, fade, paint, themeColour } from './legibility';
import { analyseLead, leadCorrected, useInstrumentalByPath } from './walk';

const THEMES = ['dark', 'light'] as const;
type Theme = (typeof THEMES)[number];

let leadPath: string;
let backingPath: string;

const t = useBrowserTest({
  name: 'kit-states',
  files: (folder) => {
    leadPath = join(folder, 'lead.wav');
    backingPath = join(folder, 'band.wav');
    writeFirstSong(leadPath, backingPath);
  },
  serve: (folder) => ({ env: { XDG_CACHE_HOME: join(folder, 'cache'), VARELUNE_VST3_PATH: '/usr/lib/vst3' } }),
  page: { viewport: { width: 1280, height: 720 }, colorScheme: 'dark' },
});

const theme = (page: Page, colorScheme: Theme) => page.emulateMedia({ colorScheme });
const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name, exact: true });

/** The element's fill, border and text are the named theme colours. */
async function expectPaint(locator: Locator, fill: string, border: string, text: string, where: string): Promise<void> {
  const expected = {
    fill: await themeColour(locator, fill),
    border: await themeColour(locator, border),
    text: await themeColour(locator, text),
  };
  expect.soft(await paint(locator), where).toEqual(expected);
}

/** A primary button, hovered or held, stays solid accent with its ink readable on it. */
async function expectSolidPrimary(button: Locator, where: string): Promise<void> {
  expect.soft((await paint(button)).fill, `${where}: fill`).toBe(await themeColour(button, '--accent'));
  expect.soft(await contrastOf(button), `${where}: text against fill`).toBeGreaterThanOrEqual(4.5);
}

async function hover(locator: Locator): Promise<void> {
  const box = (await locator.boundingBox())!;
  await t.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

async function expectLegible(locator: Locator, least: number, where: string): Promise<void> {
  for (const colorScheme of THEMES) {
    await theme(t.page, colorScheme);
    expect.soft(await contrastOf(locator), `${where} (${colorScheme})`).toBeGreaterThanOrEqual(least);
  }
  await theme(t.page, 'dark');
}

describe('the compact scope in both themes', () => {
  it('shows a disabled, pressed toggle in the pressed-disabled colours', async () => {
    await expect.poll(() => t.page.locator('.shell-status').getAttribute('data-state'), WORK_TIMEOUT).toBe('connected');
    // Without a recording the transport is off, its A button pressed.
    const original = t.page.getByRole('button', { name: 'A Original', exact: true });
    expect([await original.isDisabled(), await original.getAttribute('aria-pressed')]).toEqual([true, 'true']);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await expectPaint(original, '--pressed-disabled-bg', '--pressed-disabled-line', '--pressed-disabled-text', `A Original (${colorScheme})`);
    }
    await theme(t.page, 'dark');
  });

  it('keeps a primary button solid accent on hover and press, and a default button’s pressed look', async () => {
    await t.page.getByRole('button', { name: 'Import a vocal…' }).click();
    await t.page.locator('.lead-import').getByRole('button', { name: 'By path…', exact: true }).click();
    await t.page.getByLabel('Audio file path').fill(leadPath);
    const dialog = t.page.getByRole('dialog', { name: 'Open audio by file path' });

    const cancel = dialog.getByRole('button', { name: 'Cancel', exact: true });
    await hover(cancel);
    await t.page.mouse.down();
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      expect.soft((await paint(cancel)).fill, `held Cancel (${colorScheme})`).toBe(await themeColour(cancel, '--btn-active'));
    }
    // Released away from it, so it does not close the dialog.
    await t.page.mouse.move(2, 2);
    await t.page.mouse.up();

    const preview = dialog.getByRole('button', { name: 'Preview this file', exact: true });
    await hover(preview);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await expectSolidPrimary(preview, `hovered Preview this file (${colorScheme})`);
    }
    await t.page.mouse.down();
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await expectSolidPrimary(preview, `held Preview this file (${colorScheme})`);
    }
    await theme(t.page, 'dark');
    await t.page.mouse.up();
  });

  it('draws the preview dialog’s close button, and its primary button hovered', async () => {
    const dialog = t.page.getByRole('dialog', { name: 'Preview before import' });
    const close = dialog.getByRole('button', { name: 'Close audio preview' });
    expect.soft(await close.locator('svg path').count(), 'close drawing').toBeGreaterThan(0);
    const use = dialog.getByRole('button', { name: 'Import this WAV', exact: true });
    await expect.poll(() => use.isEnabled(), WORK_TIMEOUT).toBe(true);
    await hover(use);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await expectSolidPrimary(use, `hovered Import this WAV (${colorScheme})`);
      await t.page.screenshot({ path: t.picture(`preview-dialog-hover-${colorScheme}.png`) });
    }
    await theme(t.page, 'dark');
    await use.click();
    await analyseLead(t.page);
    await leadCorrected(t.page, WORK_TIMEOUT);
  });

  it('keeps a toggle’s pressed look and a menu item’s keyboard focus fill', async () => {
    const chosen = t.page.locator('.ab .btn[aria-pressed="true"]');
    await expect.poll(() => chosen.isEnabled(), WORK_TIMEOUT).toBe(true);
    await t.page.mouse.move(2, 2);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await expectPaint(chosen, '--pressed-bg', '--corrected', '--corrected', `chosen A/B button (${colorScheme})`);
    }

    const file = t.page.getByRole('button', { name: 'File', exact: true });
    await file.focus();
    await t.page.keyboard.press('ArrowDown');
    const first = t.page.getByRole('group', { name: 'File' }).getByRole('button').first();
    await expect.poll(() => first.evaluate((element) => element === document.activeElement && element.matches(':focus-visible'))).toBe(true);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      expect.soft((await paint(first)).fill, `focused menu item (${colorScheme})`).toBe(await themeColour(first, '--bg-3'));
    }
    await theme(t.page, 'dark');
    await t.page.keyboard.press('Escape');
  });
});

describe('the chain workspace’s small controls', () => {
  const drawing = () => t.page.locator('.chain-drawing');
  const lane = () => t.page.locator('.chain-lane-label', { hasText: 'Reverb' });

  it('reads its tab counts, lane buttons, pill labels and insert points', async () => {
    await workspace('Chain').click();
    // The preset lane takes the first installed reverb, once the plug-ins are listed.
    await expect.poll(() => t.page.locator('.plugin-list').getAttribute('aria-label'), WORK_TIMEOUT).toMatch(/^[1-9]\d* plugins$/);
    await t.page.locator('.chain-add-lane').getByRole('button', { name: 'Reverb', exact: true }).click();
    await expect.poll(() => t.page.locator('.chain-card').count(), WORK_TIMEOUT).toBe(1);
    await t.page.mouse.move(2, 2);
    await expectLegible(t.page.locator('.chain-tab-count').first(), 4.5, 'tab count');
    for (const name of ['Mute Reverb', 'Solo Reverb', 'Mute dry signal']) {
      await expectLegible(t.page.getByRole('button', { name, exact: true }), 4.5, name);
    }
    for (const label of ['Send', 'Return', 'Level']) {
      await expectLegible(t.page.locator('.chain-pill-label', { hasText: label }), 4.5, `${label} pill`);
    }
    const inserts = t.page.locator('.chain-insert[aria-pressed="false"] svg');
    expect(await inserts.count()).toBeGreaterThan(1);
    for (let index = 0; index < (await inserts.count()); index += 1) await expectLegible(inserts.nth(index), 3, `insert point ${index}`);
  });

  it('dims a muted lane but keeps its level pill’s fill, and fades a bypassed chain’s parts once, the muted lane’s too', async () => {
    const parts = () => [
      lane().getByRole('button', { name: 'Reverb', exact: true }),
      t.page.getByRole('button', { name: 'Solo Reverb', exact: true }),
      t.page.locator('.chain-card').first().locator('.chain-card-name'),
      t.page.locator('.chain-pill[data-role="send"]').locator('.chain-pill-label'),
    ];
    const opacities = async () => Promise.all(parts().map(fade));
    const heard = t.page.getByRole('button', { name: 'Mute dry signal', exact: true });
    expect(await fade(heard), 'a heard lane at rest').toBe(1);

    await t.page.getByRole('button', { name: 'Mute Reverb', exact: true }).click();
    await expect.poll(() => lane().getAttribute('class')).toContain('is-muted');
    expect.soft(await opacities(), 'a muted lane, dimmed to half').toEqual([0.5, 0.5, 0.5, 0.5]);
    // The send pill lies on the lane's dashed wire: its fill stays whole, only what it holds dims.
    const pill = t.page.locator('.chain-pill[data-role="send"]');
    expect.soft(await fade(pill.locator('.chain-pill-value')), 'the muted pill’s value').toBe(0.5);
    await t.page.mouse.move(2, 2);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      expect.soft(await cover(pill), `the muted pill’s fill covers the wire (${colorScheme})`).toBe(1);
      expect.soft((await paint(pill)).fill, `the muted pill’s fill (${colorScheme})`).toBe(await themeColour(pill, '--bg-1'));
      await t.page.screenshot({ path: t.picture(`chain-muted-${colorScheme}.png`) });
    }
    await theme(t.page, 'dark');

    await t.page.getByRole('button', { name: 'Chain on', exact: true }).click();
    await expect.poll(() => drawing().getAttribute('class')).toContain('is-bypassed');
    expect.soft(await opacities(), 'the muted lane in the bypassed chain').toEqual([0.45, 0.45, 0.45, 0.45]);
    expect.soft(await fade(heard), 'a heard lane in the bypassed chain').toBe(0.45);
    await t.page.mouse.move(2, 2);
    for (const colorScheme of THEMES) {
      await theme(t.page, colorScheme);
      await t.page.screenshot({ path: t.picture(`chain-bypassed-muted-${colorScheme}.png`) });
    }
    await theme(t.page, 'dark');
  });
});

describe('chord numerals', () => {
  it('reads the numerals of the chords lane', async () => {
    await useInstrumentalByPath(t.page, backingPath, WORK_TIMEOUT);
    await workspace('Piano roll').click();
    const numeral = t.page.locator('.chord-numeral').first();
    await expect.poll(() => numeral.isVisible(), WORK_TIMEOUT).toBe(true);
    await t.page.mouse.move(2, 2);
    await expectLegible(numeral, 4.5, 'chord numeral');

    expect(t.pageErrors).toEqual([]);
  });
});
