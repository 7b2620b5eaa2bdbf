import { describe, expect, it } from 'vitest';
import { folderOf, pathInFolder } from './paths';

describe('typed paths', () => {
  it.each([
    ['/home/ana/takes/lead.wav', '/home/ana/takes'],
    ['  /home/ana/lead.wav ', '/home/ana'],
    ['/lead.wav', '/'],
    ['lead.wav', null],
    ['takes/lead.wav', null],
    ['/home/ana/', null],
    ['', null],
  ])('the folder of %j is %j', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });

  it('puts a name inside a folder, or gives nothing without one', () => {
    expect(pathInFolder('/home/ana', 'lead.vlsession')).toBe('/home/ana/lead.vlsession');
    expect(pathInFolder('/', 'lead.vlsession')).toBe('/lead.vlsession');
    expect(pathInFolder(null, 'lead.vlsession')).toBe('');
  });
});
