// An MP3 encoded in parts at once. The encoder writes every frame on its own (no bit reservoir),
// and what it carries from frame to frame follows the audio before it: the filter banks and the
// masking of the last frame or two, and a hearing threshold that adapts to the loudness, whose
// slowest settling (after loud audio, in quiet) takes about fifty frames. A part whose encoder
// starts well before its own frames, on a frame where the constant bit rate's padding starts
// over, writes from there on the frames one encoder writes for the whole song; each part keeps
// only its own frames, and joined in order they are that file.

/**
 * From how many seconds of audio each further part is faster than one fewer. The encoder
 * allocates typed arrays heavily, encoders beside each other in the page's process slow each
 * other down, and every part's worker pays a start of its own, so a part pays for itself only on
 * long audio. Measured in Chromium on 8 cores on an otherwise idle machine (bench/web/mp3_parts.mjs,
 * a mono 48 kHz "mp3-320", wall time against one encoder's): 30 s took 0.97, 1.18 and 1.39 of it in
 * two, three and four parts; 120 s 0.68, 0.77 and 0.85; 180 s 0.75, 0.89 and 0.84; 300 s 0.80, 0.79
 * and 0.97; 600 s 0.72, 0.68 and 0.76, with five and seven no faster than four. At 420 s three
 * parts took 0.88 of two's time. So two parts from two minutes, three from five, never four.
 */
const PARTS_FROM_SECONDS = [120, 300];

/**
 * How many parts `seconds` of audio is encoded in at once: one more for each length in
 * `PARTS_FROM_SECONDS` it reaches, on every core but one (left for the page).
 */
export function mp3PartCount(seconds: number, cores: number): number {
  const byLength = Number.isFinite(seconds) ? 1 + PARTS_FROM_SECONDS.filter((from) => seconds >= from).length : 1;
  const byCores = Number.isFinite(cores) ? Math.floor(cores) - 1 : 1;
  return Math.max(1, Math.min(byLength, byCores));
}

/** What one part's encoder reads and which of its frames it keeps. */
export interface Mp3Part {
  /** The samples the part's encoder reads, [start, end). */
  start: number;
  end: number;
  /** Frames written before the part's own, then dropped. */
  skip: number;
  /** The part's own frames; null for every frame to the end of the file. */
  keep: number | null;
}

/** Frames a part's encoder reads before its own: beyond the threshold's slowest settling. */
export const LEAD_IN_FRAMES = 64;
/** Frames of audio read after a part's own, so that its last frames see what follows. */
const LEAD_OUT_FRAMES = 8;

export function samplesPerFrame(sampleRate: number): number {
  return sampleRate >= 32_000 ? 1152 : 576;
}

function gcd(a: number, b: number): number {
  return b === 0 ? a : gcd(b, a % b);
}

/** Frames after which a constant bit rate's padding pattern starts over. */
export function paddingPeriod(sampleRate: number, kbps: number): number {
  const slot = (sampleRate >= 32_000 ? 144 : 72) * kbps * 1000;
  return sampleRate / gcd(sampleRate, slot % sampleRate);
}

/** The fewest frames a part keeps of its own: more than it reads beyond them, in whole periods. */
function leastFrames(period: number): number {
  return Math.ceil((LEAD_IN_FRAMES + LEAD_OUT_FRAMES + 1) / period) * period;
}

/**
 * The first frame each part keeps, from the second part on: every part's encoder starts on a
 * padding period's first frame, and the parts' work (their own frames and what they read beyond
 * them) is as even as whole periods allow. Null when the parts do not fit.
 */
function partFirsts(total: number, period: number, count: number): number[] | null {
  const around = LEAD_IN_FRAMES + LEAD_OUT_FRAMES;
  // Each part's work when all are even: the first reads no lead-in, the last no lead-out.
  const work = (total + around * (count - 1)) / count;
  const firsts: number[] = [];
  let encoderStart = 0;
  for (let index = 1; index < count; index += 1) {
    const next = Math.max(encoderStart + period, Math.round((index * (work - around)) / period) * period);
    // The last part keeps more than the lead-out, so that every other part reads only audio.
    if (next + LEAD_IN_FRAMES + LEAD_OUT_FRAMES >= total) return null;
    firsts.push(next + LEAD_IN_FRAMES);
    encoderStart = next;
  }
  return firsts;
}

/**
 * `frames` samples per channel in at most `parts` parts that take about equally long, no more parts
 * than leave each `leastFrames` of its own on average; the last part ends with the file.
 */
export function mp3Parts(frames: number, sampleRate: number, kbps: number, parts: number): Mp3Part[] {
  const perFrame = samplesPerFrame(sampleRate);
  const period = paddingPeriod(sampleRate, kbps);
  const total = Math.ceil(frames / perFrame);
  let count = Math.max(1, Math.min(Math.floor(parts), Math.floor(total / leastFrames(period))));
  let firsts = partFirsts(total, period, count);
  while (firsts === null) firsts = partFirsts(total, period, --count);
  const bounds = [0, ...firsts, total];
  return Array.from({ length: count }, (_, index) => {
    const first = bounds[index]!;
    const skip = index === 0 ? 0 : LEAD_IN_FRAMES;
    const last = index === count - 1;
    const next = bounds[index + 1]!;
    return {
      start: (first - skip) * perFrame,
      end: last ? frames : Math.min(frames, (next + LEAD_OUT_FRAMES) * perFrame),
      skip,
      keep: last ? null : next - first,
    };
  });
}

const KBPS_V1 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const KBPS_V2 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const RATES: Readonly<Record<number, readonly number[]>> = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };

/** The byte length of the Layer III frame whose header starts at `at`, or 0 for no frame there. */
function frameLength(bytes: Uint8Array, at: number): number {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1]! & 0xe6) !== 0xe2) return 0;
  const version = (bytes[at + 1]! >> 3) & 3;
  const header = bytes[at + 2]!;
  const kbps = (version === 3 ? KBPS_V1 : KBPS_V2)[header >> 4] ?? 0;
  const rate = RATES[version]?.[(header >> 2) & 3] ?? 0;
  if (kbps === 0 || rate === 0) return 0;
  return Math.floor(((version === 3 ? 144 : 72) * kbps * 1000) / rate) + ((header >> 1) & 1);
}

/** Frames [skip, skip + keep) of an encoder's output (all after `skip` when keep is null). */
export function keptFrames(bytes: Uint8Array, skip: number, keep: number | null): Uint8Array {
  const wanted = keep === null ? Number.POSITIVE_INFINITY : skip + keep;
  const ends = [0];
  for (let at = 0; at < bytes.length && ends.length <= wanted; ) {
    const length = frameLength(bytes, at);
    if (length === 0 || at + length > bytes.length) throw new Error('The encoder wrote an unreadable frame.');
    at += length;
    ends.push(at);
  }
  const count = ends.length - 1;
  if (count < skip || (keep !== null && count < wanted)) throw new Error('The encoder wrote fewer frames than the audio needs.');
  return bytes.subarray(ends[skip], ends[Math.min(count, wanted)]);
}
