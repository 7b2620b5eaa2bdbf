// Note editing in a real browser against `varelune --serve`, tried as a new user would: a vocal of
// three phrases is imported by typed path and analysed, corrects itself, and one note in the middle
// phrase is given a target from the notes table; only that phrase renders again, and undo and redo
// walk the decision back and forth, each followed by its render.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { useBrowserTest, WORK_TIMEOUT } from './fixture';
import { analyseLead, importByPath } from './walk';
import { monoWav16, voiced } from './wav';

const RATE = 44_100;
const PHRASE_SECONDS = 5;
const GAP_SECONDS = 0.6;
// Five one-second notes a phrase, each 20 to 40 cents off its note: A3 C4 E4 G4 A4.
const NOTES_HZ = [220, 261.63, 329.63, 392, 440];
const CENTS_OFF = [25, -30, 40, -20, 35];

/** Three phrases of five notes with digital silence between them, 16-bit mono. */
function threePhrases(): Buffer {
  const phrase = Math.round(RATE * PHRASE_SECONDS);
  const gap = Math.round(RATE * GAP_SECONDS);
  const samples = new Float32Array(phrase * 3 + gap * 2);
  for (let index = 0; index < 3; index += 1) {
    const offset = index * (phrase + gap);
    let phase = 0;
    for (let frame = 0; frame < phrase; frame += 1) {
      const note = Math.min(NOTES_HZ.length - 1, Math.floor((frame / phrase) * NOTES_HZ.length));
      phase += (2 * Math.PI * NOTES_HZ[note]! * 2 ** (CENTS_OFF[note]! / 1200)) / RATE;
      const envelope = Math.min(1, frame / (RATE * 0.05), (phrase - frame) / (RATE * 0.05));
      samples[offset + frame] = 0.35 * envelope * voiced(phase);
    }
  }
  return monoWav16(RATE, samples);
}

let vocalPath: string;

const t = useBrowserTest({
  name: 'notes',
  files: (folder) => {
    vocalPath = join(folder, 'three-phrases.wav');
    writeFileSync(vocalPath, threePhrases());
  },
  page: { viewport: { width: 1400, height: 900 } },
});

describe('note editing walk', () => {
  const stage = () => t.page.locator('.app').getAttribute('data-workflow-stage');
  // Every stage the page passes through, so a render that comes and goes between two looks counts.
  const stages = () => t.page.evaluate(() => (window as unknown as { stages: string[] }).stages.join(' '));
  const renders = async () => (await stages()).split(' ').filter((value) => value === 'review').length;
  const workspace = (name: string) => t.page.getByRole('group', { name: 'Workspace' }).getByRole('button', { name }).click();
  let noteId = '';
  const row = () => t.page.locator(`.notes-table tr[data-note-id="${noteId}"]`);
  const pill = () => row().locator('.pill').textContent();
  const sections = async () => {
    await workspace('Tracks');
    const details = t.page.getByRole('button', { name: 'Render details' });
    if ((await details.getAttribute('aria-expanded')) !== 'true') await details.click();
    const text = await t.page.locator('.render-sections').textContent();
    await workspace('Piano roll');
    return text;
  };

  it('imports a typed path, analyses it, and renders the first correction by itself', async () => {
    await expect.poll(() => t.page.locator('.shell-status .shell-text').textContent(), WORK_TIMEOUT).toBe('Desktop shell connected · v0.5.19');
    await t.page.evaluate(() => {
      const record = window as unknown as { stages: string[] };
      record.stages = [];
      const app = document.querySelector('.app')!;
      new MutationObserver(() => record.stages.push(app.getAttribute('data-workflow-stage') ?? '')).observe(app, {
        attributes: true,
        attributeFilter: ['data-workflow-stage'],
      });
    });
    await importByPath(t.page, vocalPath, WORK_TIMEOUT);
    await analyseLead(t.page);
    await expect.poll(stage, WORK_TIMEOUT).toBe('review');
    expect(await t.page.locator('.lead-import .render-badge').textContent()).toBe('Current');
    expect(await renders()).toBe(1);
    expect(await sections()).toMatch(/^3 of 3 sections updated · /);
  });

  it('retargets a note inside the middle phrase from the notes table, and only that phrase renders again', async () => {
    const middleStart = PHRASE_SECONDS + GAP_SECONDS;
    // A note that starts more than 1.4 s into the middle phrase and ends well before its end.
    noteId = await t.page.evaluate(
      ([from, to]) => {
        const seconds = (text: string) => {
          const [minutes, rest] = text.split(':');
          return Number(minutes) * 60 + Number(rest);
        };
        const rows = Array.from(document.querySelectorAll<HTMLTableRowElement>('.notes-table tbody tr'));
        const found = rows.find((tr) => {
          const cells = tr.querySelectorAll('td');
          return seconds(cells[1]!.textContent!) > from! && seconds(cells[2]!.textContent!) < to!;
        });
        return found?.dataset.noteId ?? '';
      },
      [middleStart + 1.4, middleStart + PHRASE_SECONDS - 1.4],
    );
    expect(noteId).not.toBe('');
    expect(await pill()).toBe('Auto');
    await row().getByRole('button', { name: 'Override…' }).click();
    const select = row().locator('select');
    const options = await select.locator('option').evaluateAll((list) =>
      list.map((option) => ({ value: (option as HTMLOptionElement).value, text: option.textContent ?? '' })),
    );
    // A target that is not the suggestion, so the render has something new to do.
    const target = options.find((option) => !option.text.includes('suggested'))!;
    await select.selectOption(target.value);
    await row().getByRole('button', { name: 'Set', exact: true }).click();
    const targetText = `→ ${target.text}`;
    await expect.poll(pill).toBe(targetText);
    await expect.poll(renders, WORK_TIMEOUT).toBe(2);
    await expect.poll(stage).toBe('review');
    expect(await sections()).toMatch(/^1 of 3 sections updated · /);

    await t.page.keyboard.press('Control+z');
    await expect.poll(pill).toBe('Auto');
    await expect.poll(renders, WORK_TIMEOUT).toBe(3);
    await expect.poll(stage).toBe('review');

    await t.page.keyboard.press('Control+Shift+Z');
    await expect.poll(pill).toBe(targetText);
    await expect.poll(renders, WORK_TIMEOUT).toBe(4);
    await expect.poll(stage).toBe('review');
    expect(t.pageErrors).toEqual([]);
  });
});
