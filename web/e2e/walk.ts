// Steps the browser walks share: what a new user does to bring a vocal in.
import { basename } from 'node:path';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';

/** The frame's workflow stage ("empty", "imported", "review", …). */
export const workflowStage = (page: Page) => page.locator('.app').getAttribute('data-workflow-stage');

/** The lead's panel state ("empty", "importing", "ready", "error"), the file it names and the frame's workflow stage, read together. */
export async function leadState(page: Page): Promise<{ state: string | null; name: string | null; stage: string | null }> {
  const panel = page.locator('.lead-import');
  const name = panel.locator('.lead-file-name');
  return {
    state: await panel.getAttribute('data-state'),
    name: (await name.count()) === 1 ? await name.textContent() : null,
    stage: await workflowStage(page),
  };
}

/** Imports the lead by typed path through the import banner and waits until it is loaded. */
export async function importByPath(page: Page, path: string, timeout: { timeout: number }): Promise<void> {
  await page.getByRole('button', { name: 'Import a vocal…' }).click();
  await page.locator('.lead-import').getByRole('button', { name: 'By path…', exact: true }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
  await expect.poll(() => page.getByRole('heading', { name: 'Preview before import' }).isVisible()).toBe(true);
  // Usable once the preview has read, decoded and drawn the file.
  const use = page.getByRole('button', { name: 'Import this WAV', exact: true });
  await expect.poll(() => use.isEnabled(), timeout).toBe(true);
  await use.click();
  await expect.poll(() => leadState(page), timeout).toEqual({ state: 'ready', name: basename(path), stage: 'imported' });
}

/**
 * Adds a singer by typed path from the Tracks workspace and waits until its editor shows (a new
 * singer opens in the piano roll); `name` is the file's name without its extension.
 */
export async function addSingerByPath(page: Page, path: string, name: string, timeout: { timeout: number }): Promise<void> {
  await page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks', exact: true }).click();
  await page.getByRole('button', { name: '+ Add track' }).click();
  await page.getByRole('button', { name: 'Add vocal by path…' }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Add vocal track', exact: true }).click();
  await expect.poll(() => page.getByText(`Editing ${name}`).isVisible(), timeout).toBe(true);
}

/** Analyses the lead from the piano roll's toolbar, then returns to the Tracks workspace. */
export async function analyseLead(page: Page): Promise<void> {
  const workspace = page.getByRole('group', { name: 'Workspace' });
  await workspace.getByRole('button', { name: 'Piano roll' }).click();
  await page.getByRole('button', { name: 'Analyse vocal', exact: true }).click();
  await workspace.getByRole('button', { name: 'Tracks' }).click();
}

/**
 * Waits until the lead's correction has rendered. Once the lead is analysed its automatic render
 * starts as soon as the page has been left alone for a moment, and it disables every import and
 * path button while it runs: a click whose checks pass just before it starts presses a disabled
 * button and is lost, so a test waits for this before reaching for those buttons.
 */
export async function leadCorrected(page: Page, timeout: { timeout: number }): Promise<void> {
  await expect.poll(() => workflowStage(page), timeout).toBe('review');
}

/** Imports the lead, corrects it, waits for its corrected render and opens the Chain workspace. */
export async function openChainWithVocal(page: Page, path: string, timeout: { timeout: number }): Promise<void> {
  await importByPath(page, path, timeout);
  await analyseLead(page);
  await leadCorrected(page, timeout);
  await expect.poll(() => page.locator('.lead-import .render-badge').first().textContent(), timeout).toBe('Current');
  await page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Chain' }).click();
}

/** Brings the instrumental in by typed path from the Tracks workspace, through its preview. */
export async function useInstrumentalByPath(page: Page, path: string, timeout: { timeout: number }): Promise<void> {
  await page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name: 'Tracks', exact: true }).click();
  await page.getByRole('region', { name: 'Instrumental' }).getByRole('button', { name: 'By path…', exact: true }).click();
  await page.getByLabel('Audio file path').fill(path);
  await page.getByRole('button', { name: 'Preview this file', exact: true }).click();
  const use = page.getByRole('dialog', { name: 'Preview backing track' }).getByRole('button', { name: 'Use as backing track' });
  await expect.poll(() => use.isEnabled(), timeout).toBe(true);
  await use.click();
}

/**
 * A harmony voice's panel in the Tracks workspace: once the voice has rendered its row offers
 * "Select {name}", and the selected track's panel opens below the track strip. Waits for the
 * voice's status to read `status` there.
 */
export async function harmonyPanel(page: Page, name: string, timeout: { timeout: number }, status = 'ready') {
  const select = page.getByRole('button', { name: `Select ${name}`, exact: true });
  await expect.poll(() => select.isVisible(), timeout).toBe(true);
  await select.click();
  const panel = page.locator('.tracks-selected-panel');
  await expect.poll(() => panel.locator('.harmony-status').getAttribute('data-status'), timeout).toBe(status);
  return panel;
}
