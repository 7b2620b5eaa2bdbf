// Self-update through the real page: the test build of the program runs from an install folder of
// its own against a loopback HTTPS server that offers 0.5.20. The page finds and downloads the
// release by itself, and "Install and restart" swaps it in and restarts the same process.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium } from './browser';
import { startServe, type ServedApp } from './serve';

const TEST_BINARY = process.env.VARELUNE_UPDATE_TEST_BINARY ?? '';
const SERVER_SCRIPT = resolve(__dirname, '..', '..', 'app', 'tests', 'data', 'update_server.py');
const NOTICE_TIMEOUT = { timeout: 30_000 };

let folder: string;
let web: string;
let host: string;
let publicKey: string;
let server: ChildProcess;
let browser: Browser;

function sh(command: string, args: string[]): string {
  return execFileSync(command, args, { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'] }).toString('utf8');
}

/** Publishes a release archive of `files` (name -> content or a file to copy), signed for 0.5.20. */
function publish(files: Record<string, string | { copy: string }>): void {
  const stage = mkdtempSync(join(folder, 'stage-'));
  for (const [name, content] of Object.entries(files)) {
    if (typeof content === 'string') writeFileSync(join(stage, name), content);
    else copyFileSync(content.copy, join(stage, name));
    if (name === 'varelune') chmodSync(join(stage, name), 0o755);
  }
  const archive = join(web, 'release.tar.gz');
  sh('tar', ['-czf', archive, '-C', stage, '.']);
  rmSync(`${archive}.minisig`, { force: true });
  sh('minisign', ['-S', '-s', join(folder, 'release.key'), '-m', archive, '-t', 'version:0.5.20']);
  mkdirSync(join(web, 'downloads', 'varelune'), { recursive: true });
  writeFileSync(
    join(web, 'downloads', 'varelune', 'latest.json'),
    JSON.stringify({ version: '0.5.20', url: `https://${host}/release.tar.gz`, signature: readFileSync(`${archive}.minisig`, 'utf8') }),
  );
}

function installFolder(): string {
  const install = mkdtempSync(join(folder, 'install-'));
  copyFileSync(TEST_BINARY, join(install, 'varelune'));
  chmodSync(join(install, 'varelune'), 0o755);
  writeFileSync(join(install, 'release.txt'), '0.5.19');
  return install;
}

function startApp(install: string): Promise<ServedApp> {
  return startServe({
    binary: join(install, 'varelune'),
    env: {
      VARELUNE_UPDATE_HOST: host,
      VARELUNE_UPDATE_PUBLIC_KEY: publicKey,
      VARELUNE_UPDATE_CA_FILE: join(folder, 'ca.pem'),
    },
  });
}

const listing = (dir: string) =>
  readdirSync(dir)
    .sort()
    .map((name) => `${name}:${readFileSync(join(dir, name)).toString('base64').length}`);

beforeAll(async () => {
  if (TEST_BINARY === '') return;
  folder = mkdtempSync(join(tmpdir(), 'varelune-update-'));
  web = join(folder, 'web');
  mkdirSync(web);
  sh('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=VareluneTestCA',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE']);
  sh('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'server.key', '-out', 'server.csr']);
  writeFileSync(join(folder, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'san.ext', '-out', 'server.pem']);
  sh('minisign', ['-G', '-W', '-p', 'release.pub', '-s', 'release.key']);
  publicKey = readFileSync(join(folder, 'release.pub')).toString('base64');
  server = spawn('/usr/bin/python3', [SERVER_SCRIPT, web, join(folder, 'server.pem'), join(folder, 'server.key')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise<string>((done) => server.stdout!.once('data', (chunk: Buffer) => done(chunk.toString().trim())));
  host = `127.0.0.1:${port}`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  server?.kill();
  if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
});

/** Opens the page on a fresh run from `install`, waits for the offered release and installs it. */
async function installThroughThePage(install: string, then: (app: ServedApp, notice: Locator) => Promise<void>) {
  const app = await startApp(install);
  const page = await browser.newPage();
  try {
    await page.goto(app.url);
    const notice = page.locator('.update-notice');
    await notice.getByText('Varelune v0.5.20 is downloaded and ready to install.').waitFor(NOTICE_TIMEOUT);
    await notice.getByRole('button', { name: 'Install and restart' }).click();
    await then(app, notice);
  } finally {
    await page.close();
    await app.stop();
  }
}

describe.skipIf(TEST_BINARY === '')('self-update in the browser', () => {
  it('downloads 0.5.20 by itself, installs it and restarts the same process', async () => {
    publish({ varelune: { copy: TEST_BINARY }, 'release.txt': '0.5.20' });
    const install = installFolder();
    await installThroughThePage(install, async (app) => {
      // The process replaces itself and prints a second address.
      await expect.poll(() => (app.output().match(/Varelune is serving on/g) ?? []).length, NOTICE_TIMEOUT).toBe(2);
      const addresses = [...app.output().matchAll(/Varelune is serving on (http:\/\/127\.0\.0\.1:\d+\/)#token=(\w+)/g)];
      const [, base, token] = addresses.at(-1)!;
      const status = await fetch(`${base}ipc/app_status`, {
        method: 'POST',
        headers: { 'x-varelune-token': token!, 'content-type': 'application/json' },
        body: '{}',
      });
      expect(status.status).toBe(200);
      expect(readFileSync(join(install, 'release.txt'), 'utf8')).toBe('0.5.20');
    });
  });

  it('shows why an archive without the program was not installed, and leaves the folder as it was', async () => {
    publish({ 'release.txt': '0.5.20' });
    const install = installFolder();
    const before = listing(install);
    await installThroughThePage(install, async (_app, notice) => {
      await notice
        .getByText('Varelune v0.5.20 is downloaded and ready to install. Installation failed: The update package is damaged.')
        .waitFor(NOTICE_TIMEOUT);
      expect(listing(install)).toEqual(before);
    });
  });
});
