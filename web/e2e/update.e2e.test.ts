// Self-update through the real page: the test build of the program, in a folder laid out by
// `cmake --install` and taking itself for 0.5.18, runs against a loopback HTTPS server that offers
// the release `scripts/package` made of this tree (0.5.19), signed with a test key. The page finds
// and downloads the release by itself, and "Install and restart" swaps the folder and restarts the
// same process; run from its build folder, the program refuses to replace it.
import { execFile, execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useBrowserTest } from './fixture';
import type { ServedApp } from './serve';

const TEST_BINARY = process.env.VARELUNE_UPDATE_TEST_BINARY ?? '';
const ROOT = resolve(__dirname, '..', '..');
const BUILD = resolve(dirname(TEST_BINARY), '..');
const SERVER_SCRIPT = join(ROOT, 'app', 'tests', 'data', 'update_server.py');
const RUNNING = '0.5.18';
const OFFERED = '0.5.19';

const t = useBrowserTest({ name: 'update', serve: false, page: false });
let web: string;
let host: string;
let publicKey: string;
let server: ChildProcess;

function sh(command: string, args: string[]): string {
  return execFileSync(command, args, { cwd: t.folder, stdio: ['ignore', 'pipe', 'pipe'] }).toString('utf8');
}

/** Offers the archive `archive` (with its signature beside it) as release 0.5.19. */
function offer(archive: string): void {
  copyFileSync(archive, join(web, 'release.tar.gz'));
  copyFileSync(`${archive}.minisig`, join(web, 'release.tar.gz.minisig'));
  mkdirSync(join(web, 'downloads', 'varelune'), { recursive: true });
  writeFileSync(
    join(web, 'downloads', 'varelune', 'latest.json'),
    JSON.stringify({ version: OFFERED, url: `https://${host}/release.tar.gz`, signature: readFileSync(`${archive}.minisig`, 'utf8') }),
  );
}

/** The release archive of this build, as scripts/package writes it, signed with the test key. */
let archiveMade: string | undefined;
// Packaging takes a minute on a busy machine: run without blocking, so that the test worker keeps
// answering the runner meanwhile (a worker that stops answering for a minute fails the whole run).
async function packaged(): Promise<string> {
  if (archiveMade !== undefined) return archiveMade;
  const { stdout } = await promisify(execFile)(join(ROOT, 'scripts', 'package'), ['--secret-key', join(t.folder, 'release.key'), join(t.folder, 'releases')], {
    env: { ...process.env, VARELUNE_RELEASE_BUILD_DIR: BUILD },
  });
  archiveMade = stdout.trim().split('\n').at(-1)!;
  return archiveMade;
}

/** An archive of `files` that is not a whole install folder, signed for 0.5.19. */
function handMade(files: Record<string, string>): string {
  const stage = mkdtempSync(join(t.folder, 'stage-'));
  for (const [name, content] of Object.entries(files)) writeFileSync(join(stage, name), content);
  const archive = `${stage}.tar.gz`;
  sh('tar', ['-czf', archive, '-C', stage, '.']);
  sh('minisign', ['-S', '-s', join(t.folder, 'release.key'), '-m', archive, '-t', `version:${OFFERED}`]);
  return archive;
}

/** PREFIX/lib/varelune as `cmake --install` lays it out, with the test build as its program. */
function installFolder(): string {
  const prefix = mkdtempSync(join(t.folder, 'prefix-'));
  execFileSync('cmake', ['--install', BUILD, '--component', 'folder', '--prefix', prefix], { stdio: 'ignore' });
  const install = join(prefix, 'lib', 'varelune');
  copyFileSync(TEST_BINARY, join(install, 'varelune'));
  chmodSync(join(install, 'varelune'), 0o755);
  writeFileSync(join(install, 'marker.txt'), 'the folder before the update');
  return install;
}

function startApp(program: string): Promise<ServedApp> {
  return t.serve({
    binary: program,
    env: {
      VARELUNE_UPDATE_HOST: host,
      VARELUNE_UPDATE_PUBLIC_KEY: publicKey,
      VARELUNE_UPDATE_CA_FILE: join(t.folder, 'ca.pem'),
      VARELUNE_UPDATE_RUNNING_VERSION: RUNNING,
    },
  });
}

/** Every entry of the folder with its size, folders by name alone. */
const listing = (dir: string) =>
  readdirSync(dir, { recursive: true, withFileTypes: true })
    .map((entry) => {
      const path = join(entry.parentPath, entry.name);
      const name = path.slice(dir.length + 1);
      return entry.isDirectory() ? name : `${name}:${readFileSync(path).length}`;
    })
    .sort();

beforeAll(async () => {
  web = join(t.folder, 'web');
  mkdirSync(web);
  sh('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=VareluneTestCA',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE']);
  sh('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr']);
  writeFileSync(join(t.folder, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'san.ext', '-out', 'server.pem']);
  sh('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key']);
  publicKey = readFileSync(join(t.folder, 'release.pub')).toString('base64');
  server = spawn('/usr/bin/python3', [SERVER_SCRIPT, web, join(t.folder, 'server.pem'), join(t.folder, 'server.key')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise<string>((done) => server.stdout!.once('data', (chunk: Buffer) => done(chunk.toString().trim())));
  host = `127.0.0.1:${port}`;
});

afterAll(() => {
  server?.kill();
});

/** Opens the page on a fresh run of `program`, waits for the offered release and installs it. */
async function installThroughThePage(program: string, then: (app: ServedApp, notice: Locator) => Promise<void>) {
  const app = await startApp(program);
  const page = await t.openPage({ url: app.url });
  try {
    const notice = page.locator('.update-notice');
    await notice.getByText(`Varelune v${OFFERED} is downloaded and ready to install.`).waitFor();
    await notice.getByRole('button', { name: 'Install and restart' }).click();
    await then(app, notice);
  } finally {
    await page.close();
    await app.stop();
  }
}

describe.skipIf(TEST_BINARY === '')('self-update in the browser', () => {
  it('downloads the packaged release by itself, swaps the install folder and restarts the same process', async () => {
    const archive = await packaged();
    expect(archive).toMatch(/varelune-0\.5\.19-linux-x86_64\.tar\.gz$/);
    offer(archive);
    const install = installFolder();
    await installThroughThePage(join(install, 'varelune'), async (app) => {
      // The process replaces itself and prints a second address.
      await expect.poll(() => (app.output().match(/Varelune is serving on/g) ?? []).length).toBe(2);
      const addresses = [...app.output().matchAll(/Varelune is serving on (http:\/\/127\.0\.0\.1:\d+\/)#token=(\w+)/g)];
      const [, base, token] = addresses.at(-1)!;
      const status = await fetch(`${base}ipc/app_status`, {
        method: 'POST',
        headers: { 'x-varelune-token': token!, 'content-type': 'application/json' },
        body: '{}',
      });
      expect(status.status).toBe(200);
      // The whole folder was swapped: what the archive holds is in place, the old folder beside it.
      const packagedFiles = sh('tar', ['-tzf', archive]).split('\n').filter((name) => name !== '' && !name.endsWith('/'));
      expect(listing(install).filter((entry) => entry.includes(':')).map((entry) => entry.split(':')[0])).toEqual(
        packagedFiles.map((name) => name.replace(/^\.\//, '')).sort(),
      );
      expect(readFileSync(join(install, 'varelune'))).not.toEqual(readFileSync(TEST_BINARY));
      expect(readFileSync(join(install, '..', '.varelune.previous', 'marker.txt'), 'utf8')).toBe('the folder before the update');
    });
  });

  it('shows why an archive without the program was not installed, and leaves the folder as it was', async () => {
    offer(handMade({ 'install.manifest': `varelune ${OFFERED}\n`, 'release.txt': OFFERED }));
    const install = installFolder();
    const before = listing(install);
    await installThroughThePage(join(install, 'varelune'), async (_app, notice) => {
      await notice
        .getByText(`Varelune v${OFFERED} is downloaded and ready to install. Installation failed: The update package is damaged.`)
        .waitFor();
      expect(listing(install)).toEqual(before);
    });
  });

  it('refuses to replace the build folder it runs from, and says why', async () => {
    offer(await packaged());
    await installThroughThePage(TEST_BINARY, async (_app, notice) => {
      await notice
        .getByText(
          `Varelune v${OFFERED} is downloaded and ready to install. Installation failed: ` +
            'This copy of Varelune runs from a build folder, not an installed one, so it cannot replace itself.',
        )
        .waitFor();
    });
    // Nothing was unpacked beside the build's program folder, nor marked as an install.
    expect(existsSync(join(dirname(TEST_BINARY), 'install.manifest'))).toBe(false);
    expect(readdirSync(BUILD).filter((name) => name.startsWith('.app.'))).toEqual([]);
  });
});
