// Reads and rewrites a saved session's manifest, for tests that check or damage what was saved.
import { readFileSync, writeFileSync } from 'node:fs';

// The session file: a magic, a table of little-endian 64-bit section lengths, then the sections,
// the compact JSON manifest first.
export function readManifest(path: string): { bytes: Buffer; start: number; length: number; manifest: Record<string, any> } {
  const bytes = readFileSync(path);
  const magic = bytes.subarray(0, 8).toString('latin1');
  const count = magic === 'VOXSES01' ? 4 : Number(bytes.readBigUInt64LE(8));
  const table = magic === 'VOXSES01' ? 8 : 16;
  const start = table + count * 8;
  const length = Number(bytes.readBigUInt64LE(table));
  return { bytes, start, length, manifest: JSON.parse(bytes.subarray(start, start + length).toString('utf8')) };
}

export function writeManifest(path: string, change: (manifest: Record<string, any>) => void): void {
  const { bytes, start, length, manifest } = readManifest(path);
  change(manifest);
  const text = Buffer.from(JSON.stringify(manifest), 'utf8');
  const table = bytes.subarray(0, 8).toString('latin1') === 'VOXSES01' ? 8 : 16;
  const head = Buffer.from(bytes.subarray(0, start));
  head.writeBigUInt64LE(BigInt(text.length), table);
  writeFileSync(path, Buffer.concat([head, text, bytes.subarray(start + length)]));
}
