// Identifiers the page makes and the back end checks: track and file ids are 1 to 64 letters,
// digits, "_" or "-"; job ids 1 to 80 letters, digits or "-".

/**
 * A version-4 UUID. `crypto.randomUUID` exists only in secure contexts, which a custom-scheme
 * page may not be, so fall back to building one from random bytes.
 */
export function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** An additional singer's id: "singer-" and a UUID, 43 characters. */
export function newVocalTrackId(): string {
  return `singer-${randomUuid()}`;
}

function timeAndRandom(prefix: string, now: number): string {
  const random = crypto.getRandomValues(new Uint32Array(1))[0]!;
  return `${prefix}${now.toString(36)}${(random % 36 ** 4).toString(36).padStart(4, '0')}`;
}

/** A harmony voice's id: "h", the time in milliseconds in base 36 and four random characters. */
export function newHarmonyId(now: number = Date.now()): string {
  return timeAndRandom('h', now);
}

/** An imported harmony file's id: "f", the time in base 36 and four random characters. */
export function newHarmonyFileId(now: number = Date.now()): string {
  return timeAndRandom('f', now);
}

/** A voice-conversion job's id: a UUID, 36 characters. */
export function newRvcJobId(): string {
  return randomUuid();
}
