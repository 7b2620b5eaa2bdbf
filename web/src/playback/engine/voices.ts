// The harmony voices and singers as sources beside the lead: each into its own processor input,
// started with the lead and restarted in step when a voice's audio changes while playing.
import { SLOT_COUNT } from '../../domain/mix';
import type { PlaybackVoice } from '../../domain/playback/inputs';
import type { EngineState } from './state';
import type { EngineRecord } from './record';
import { postVoices } from './meters';
import { ahead, fadeOut, player, positionAt, rampIn, START_AHEAD, overtaken, takeBack } from './nodes';

/** The processor's voice inputs follow the lead lanes and the backing, one per voice slot. */
const FIRST_VOICE_INPUT = 3;

/** A voice's source for a start, made and connected before the start time is chosen. */
interface VoicePlayer {
  voice: PlaybackVoice;
  buffer: AudioBuffer;
  source: AudioBufferSourceNode;
  gain: GainNode;
}

/** The voices' sources for a start at `position`, made and connected, not started. */
export function voicePlayers(engine: EngineState, record: EngineRecord, position: number): VoicePlayer[] {
  const players: VoicePlayer[] = [];
  (engine.inputs.voices ?? []).forEach((voice, index) => {
    const buffer = voice.buffer;
    if (buffer === null || index >= SLOT_COUNT) return;
    if (engine.inputs.loop == null && position >= buffer.duration) return;
    players.push({ voice, buffer, ...player(engine, record, buffer, FIRST_VOICE_INPUT + index) });
  });
  return players;
}

export function startVoices(
  engine: EngineState, record: EngineRecord, at: number, position: number, players = voicePlayers(engine, record, position),
): void {
  postVoices(engine);
  for (const { voice, buffer, source, gain } of players) {
    rampIn(gain, at, 1);
    source.start(at, Math.min(position, buffer.duration));
    record.voices.set(voice.id, { source, gain, buffer });
  }
}

/** New audio of a voice while playing: every voice starts again where the lead is. */
export function restartVoices(engine: EngineState, lead = START_AHEAD): void {
  const record = engine.record;
  if (record === null || record.source === null || record.previewEnd !== null) return;
  const now = record.context.currentTime;
  for (const voice of record.voices.values()) fadeOut(voice.gain, voice.source, now);
  record.voices.clear();
  const players = voicePlayers(engine, record, positionAt(record, ahead(record.context, lead)));
  const at = ahead(record.context, lead);
  startVoices(engine, record, at, positionAt(record, at), players);
  if (overtaken(record.context, at, lead)) {
    for (const voice of record.voices.values()) takeBack(record, voice.gain, voice.source, at);
    record.voices.clear();
    restartVoices(engine, 2 * lead);
  }
}
