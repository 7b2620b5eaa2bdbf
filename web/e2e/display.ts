// A virtual X display of the test's own for the tests that look at native windows: Xvfb picks a
// display number no running server holds and writes it to the descriptor it is given; xdotool
// finds and presses windows on it. -noreset as in the back end's tests (test_support/xvfb_server.h):
// a server that resets when its last client leaves drops the clients still connecting, and the
// xdotool polls here come and go while the program under test connects.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { promisify } from 'node:util';
import { WAIT_LIMIT_MS } from './limits';

const XVFB = '/usr/bin/Xvfb';
const XDOTOOL = '/usr/bin/xdotool';
// Only guards against a server that never comes up: on a loaded machine Xvfb alone took over 10 s.
const START_TIMEOUT_MS = WAIT_LIMIT_MS;
const run = promisify(execFile);

export interface VirtualDisplay {
  /** The DISPLAY value, e.g. ":99". */
  name: string;
  /** The id of the visible window whose title is exactly `title`, or "" when none shows in time. */
  window(title: string, timeoutMs?: number): Promise<string>;
  /** Whether a window with exactly this title is visible now. */
  shows(title: string): Promise<boolean>;
  /** A left click at (x, y) in the window's own coordinates. */
  click(window: string, x: number, y: number): Promise<void>;
  stop(): Promise<void>;
}

function executable(path: string): boolean {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/** Whether this machine can run the window tests: Xvfb and xdotool installed. */
export const canShowWindows = executable(XVFB) && executable(XDOTOOL);

// xdotool's pattern is a regular expression; titles hold only letters, digits, spaces and "·".
const exactTitle = (title: string) => `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`;

export async function startVirtualDisplay(): Promise<VirtualDisplay> {
  const child: ChildProcess = spawn(
    XVFB,
    ['-displayfd', '3', '-noreset', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  // The end of what it said, for the error of a server that never came up.
  let said = '';
  child.stderr!.on('data', (chunk: Buffer) => {
    said = (said + chunk.toString('utf8')).slice(-2000);
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await ended;
  };
  const number = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb printed no display number. It said: ${said}`)), START_TIMEOUT_MS);
    child.stdio[3]!.on('data', (chunk: Buffer) => {
      text += chunk.toString('utf8');
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended before it was ready (${signal ?? `status ${code}`}). It said: ${said}`));
    });
  }).catch(async (error: unknown) => {
    await stop();
    throw error;
  });
  const name = `:${number}`;
  const xdotool = async (...args: string[]) => {
    try {
      return (await run(XDOTOOL, args, { env: { ...process.env, DISPLAY: name } })).stdout;
    } catch {
      // xdotool search ends with status 1 when nothing matches.
      return '';
    }
  };
  const shows = async (title: string) => (await xdotool('search', '--onlyvisible', '--name', exactTitle(title))).trim() !== '';
  return {
    name,
    async window(title, timeoutMs = WAIT_LIMIT_MS) {
      const until = Date.now() + timeoutMs;
      do {
        const found = (await xdotool('search', '--onlyvisible', '--name', exactTitle(title))).trim();
        if (found !== '') return found.split('\n')[0]!;
        await new Promise((resolve) => setTimeout(resolve, 100));
      } while (Date.now() < until);
      return '';
    },
    shows,
    async click(window, x, y) {
      await xdotool('mousemove', '--window', window, String(x), String(y), 'click', '1');
    },
    stop,
  };
}
