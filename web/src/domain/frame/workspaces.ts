// What the frame composes into the tracks page and the chain workspace: the rows' facts and the
// chain tracks, before any component draws them.

export type Workspace = 'tracks' | 'piano' | 'chain';

/** What a typed-path dialog asks a path for. */
export type PathPurpose = 'session' | 'save-session' | 'vocal' | 'backing' | 'singer' | 'harmony' | 'rvc';

/** A level in percent as the tracks page reads it: "−∞ dB" at 0, else decibels with one decimal. */
export function percentDbText(percent: number): string {
  if (!(percent > 0)) return '−∞ dB';
  return `${(20 * Math.log10(percent / 100)).toFixed(1)} dB`;
}

/** Where a track lies in the song, as fractions of the song's duration (0 for an empty song). */
export function rowSpan(offsetSeconds: number, durationSeconds: number, songSeconds: number): { start: number; width: number } {
  if (!(songSeconds > 0)) return { start: 0, width: 0 };
  return { start: offsetSeconds / songSeconds, width: durationSeconds / songSeconds };
}

export const MAX_SINGERS = 15;

export function canAddSinger(hasRecording: boolean, busy: boolean, fileWork: boolean, singers: number): boolean {
  return hasRecording && !busy && !fileWork && singers < MAX_SINGERS;
}

interface TrackRowFacts {
  id: string;
  kind: 'instrumental' | 'vocal' | 'harmony';
  label: string;
  detail: string;
  available: boolean;
  start: number;
  width: number;
}

interface RowInputs {
  songSeconds: number;
  recording: { fileName: string; durationSeconds: number } | null;
  backing: { fileName: string; durationSeconds: number; offsetSeconds: number } | null;
  singers: readonly { id: string; name: string; fileName: string; durationSeconds: number; offsetSeconds: number }[];
}

/** The rows in the order the frame hands them over: instrumental, lead, then each singer. */
export function trackRows({ songSeconds, recording, backing, singers }: RowInputs): TrackRowFacts[] {
  const rows: TrackRowFacts[] = [
    {
      id: 'instrumental',
      kind: 'instrumental',
      label: 'Instrumental',
      detail: backing?.fileName ?? '',
      available: backing !== null,
      ...(backing === null ? { start: 0, width: 0 } : rowSpan(backing.offsetSeconds, backing.durationSeconds, songSeconds)),
    },
    {
      id: 'vocal',
      kind: 'vocal',
      label: 'Lead vocal',
      detail: recording?.fileName ?? '',
      available: recording !== null,
      ...rowSpan(0, recording?.durationSeconds ?? 0, songSeconds),
    },
  ];
  for (const singer of singers) {
    rows.push({
      id: singer.id,
      kind: 'vocal',
      label: singer.name,
      detail: singer.fileName,
      available: true,
      ...rowSpan(singer.offsetSeconds, singer.durationSeconds, songSeconds),
    });
  }
  return rows;
}

/** The chain the effects button of a row opens. */
export function chainKeyForRow(rowId: string, singerIds: readonly string[], harmonyIds: readonly string[]): string {
  if (singerIds.includes(rowId)) return `singer:${rowId}`;
  if (harmonyIds.includes(rowId)) return `harmony:${rowId}`;
  return rowId === 'instrumental' ? 'instrumental' : 'vocal';
}

export interface ChainTrackFacts {
  key: string;
  label: string;
  colour: 'main' | 'violet' | 'blue' | 'slate';
  flows: boolean;
  source: { title: string; detail: string };
  output: { title: string; detail: string };
}

interface ChainInputs {
  playing: boolean;
  source: 'original' | 'corrected';
  recordingName: string | null;
  backingName: string | null;
  harmonies: number;
  harmoniesFlowing: boolean;
  /** Additional singers, each with whether it is part of the running mix. */
  singers?: readonly { id: string; name: string; inMix: boolean }[];
  /** Harmony tracks: their shown name, where the voice comes from, pan, level and readiness. */
  harmonyTracks?: readonly { id: string; name: string; origin: string; pan: number; levelDb: number; flowing: boolean }[];
}

function panText(pan: number): string {
  if (pan === 0) return 'centre';
  return `${Math.round(Math.abs(pan) * 100)} ${pan < 0 ? 'L' : 'R'}`;
}

export function chainTracks(inputs: ChainInputs): ChainTrackFacts[] {
  const corrected = inputs.source === 'corrected';
  const voices = inputs.harmonies === 1 ? '1 voice' : `${inputs.harmonies} voices`;
  return [
    {
      key: 'vocal',
      label: 'Vocal',
      colour: 'main',
      flows: inputs.playing && corrected,
      source: corrected
        ? { title: 'Corrected vocal', detail: inputs.recordingName ?? 'No vocal yet' }
        : { title: 'Original vocal', detail: 'Original playback skips the vocal chain' },
      output: {
        title: 'Vocal effects',
        detail: inputs.harmonies > 0 ? 'Joins the harmony bus, then the mix' : 'Into the mix',
      },
    },
    {
      key: 'harmonies',
      label: 'Harmonies',
      colour: 'violet',
      flows: inputs.playing && inputs.harmoniesFlowing,
      source: {
        title: 'Harmony tracks',
        detail: inputs.harmonies > 0 ? `${voices}, after their own chains` : 'Add harmonies in Track settings',
      },
      output: { title: 'Vocal effects', detail: 'Joins the lead, then the mix' },
    },
    {
      key: 'instrumental',
      label: 'Instrumental',
      colour: 'blue',
      flows: inputs.playing && inputs.backingName !== null,
      source: { title: 'Instrumental', detail: inputs.backingName ?? 'Add an instrumental in Tracks' },
      output: { title: 'Vocal space', detail: 'Ducking under the vocal, then the mix' },
    },
    {
      key: 'master',
      label: 'Master',
      colour: 'slate',
      flows: inputs.playing,
      source: { title: 'Mix bus', detail: 'Vocal and instrumental after mix effects' },
      output: { title: 'Speakers & export', detail: 'Exports with effects on' },
    },
    ...(inputs.singers ?? []).map(
      (singer): ChainTrackFacts => ({
        key: `singer:${singer.id}`,
        label: singer.name,
        colour: 'main',
        flows: inputs.playing && singer.inMix,
        source: { title: singer.name, detail: corrected ? 'Latest applied tuning' : 'Original recording' },
        output: { title: 'Mix', detail: 'Independent vocal · then master' },
      }),
    ),
    ...(inputs.harmonyTracks ?? []).map(
      (track): ChainTrackFacts => ({
        key: `harmony:${track.id}`,
        label: track.name,
        colour: 'violet',
        flows: inputs.playing && track.flowing,
        source: { title: track.name, detail: `${track.origin} · ${panText(track.pan)}` },
        output: { title: 'Harmony bus', detail: `At ${track.levelDb} dB, with the other harmonies` },
      }),
    ),
  ];
}

/** The playback speeds the transport offers. */
export type Speed = 1 | 0.75 | 0.5 | 0.25;
