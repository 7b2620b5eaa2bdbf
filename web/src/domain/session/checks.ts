// Small value tests shared by the stored-session checks: a session file may come from another
// machine or a damaged disk, so every value is tested for its type as well as its range.

export type Json = Record<string, unknown>;

export function isObject(value: unknown): value is Json {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function isNumberIn(value: unknown, low: number, high: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= low && value <= high;
}

export function isIntegerIn(value: unknown, low: number, high: number): value is number {
  return isNumberIn(value, low, high) && Number.isInteger(value);
}

export function isBoolean(value: unknown): value is boolean {
  return typeof value === 'boolean';
}

export function isTextOf(value: unknown, low: number, high: number): value is string {
  return typeof value === 'string' && value.length >= low && value.length <= high;
}

/** Absent passes; present must satisfy the test. */
export function optional(record: Json, key: string, test: (value: unknown) => boolean): boolean {
  return !(key in record) || record[key] === undefined ? true : test(record[key]);
}

export function isListOf(value: unknown, most: number, test: (item: unknown) => boolean): value is unknown[] {
  return Array.isArray(value) && value.length <= most && value.every(test);
}

export const ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
