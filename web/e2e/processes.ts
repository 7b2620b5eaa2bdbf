// The plug-in host helpers a served app started, read from the process table as a user's tools
// would see them: no hook in the app names them.
import { readdirSync, readFileSync } from 'node:fs';

/** The fields of /proc/<pid>/stat after the command name: [state, parent, …]. */
function statFields(pid: number | string): { name: string; fields: string[] } | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const open = stat.indexOf('(');
    const close = stat.lastIndexOf(')');
    return { name: stat.slice(open + 1, close), fields: stat.slice(close + 2).split(' ') };
  } catch {
    // ended meanwhile
    return null;
  }
}

/** The running `orrinex` helpers whose parent is `parent`. */
export function helperProcesses(parent: number): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = statFields(entry);
    if (stat !== null && stat.name === 'orrinex' && Number(stat.fields[1]) === parent && stat.fields[0] !== 'Z') found.push(Number(entry));
  }
  return found;
}

/** Whether the process still runs (a zombie waiting for its parent does not). */
export function processAlive(pid: number): boolean {
  const stat = statFields(pid);
  return stat !== null && stat.fields[0] !== 'Z';
}

/** Bytes the process has read so far (its rchar), or -1 when it is gone. */
export function bytesRead(pid: number): number {
  try {
    const match = /^rchar: (\d+)$/m.exec(readFileSync(`/proc/${pid}/io`, 'utf8'));
    return match === null ? -1 : Number(match[1]);
  } catch {
    return -1;
  }
}
