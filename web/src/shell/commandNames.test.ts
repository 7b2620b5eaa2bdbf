import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { COMMAND_TABLE, GENERATED, commandNames, renderModule } from '../../scripts/commandNames.mjs';

describe('commandNames.generated.ts', () => {
  it('matches the back end command table (run node scripts/commandNames.mjs when it does not)', () => {
    expect(readFileSync(GENERATED, 'utf8')).toBe(renderModule(readFileSync(COMMAND_TABLE, 'utf8')));
  });
});

describe('reading the command table', () => {
  const table = (size: number, ...lines: string[]) =>
    [`inline constexpr std::array<CommandSpec, ${size}> COMMANDS = {{`, ...lines, '}};'].join('\n');
  const cases: [string, string, string[] | RegExp][] = [
    ['one entry per line, in order', table(2,
      '    {"app_status", Kind::Main, JSON_BODY_LIMIT},',
      '    {"rvc_harmony", Kind::Task, 524\'288\'000},'), ['app_status', 'rvc_harmony']],
    ['an entry not on one line', table(2,
      '    {"app_status", Kind::Main, JSON_BODY_LIMIT},',
      '    {"tune_audio",', '     Kind::TaskJob, JSON_BODY_LIMIT},'), /1 one-line entries found, the array holds 2/],
    ['a name twice', table(2,
      '    {"app_status", Kind::Main, JSON_BODY_LIMIT},',
      '    {"app_status", Kind::Task, JSON_BODY_LIMIT},'), /"app_status" appears twice/],
    ['no table', '{"app_status", Kind::Main, JSON_BODY_LIMIT},', /no `std::array<CommandSpec, N> COMMANDS` found/],
  ];
  it.each(cases)('%s', (_name, header, expected) => {
    if (expected instanceof RegExp) expect(() => commandNames(header)).toThrow(expected);
    else expect(commandNames(header)).toEqual(expected);
  });
});
