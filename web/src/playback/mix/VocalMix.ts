// The mix of one song on the audio thread: two lead lanes with live note gains, the backing, up
// to 23 voices with pan and level, the lead-off mute, live plug-in stages in three tiers kept in
// step by delay lines, and the vocal effects with the limiter. It is a plain class driven by
// messages and blocks, so the worklet wraps it and Node tests drive it alike.
import { NoteGainLane, readRegions } from './NoteGainLane';
import { baseDelay, PACKET_FRAMES, StageDelayLine } from './StageDelayLine';
import { muteFactor, readMuteSpans } from '../../domain/mix/leadMute';
import { readClock, songAt, STOPPED_CLOCK, type SongClock } from './songClock';
import { VocalEffects } from './VocalEffects';
import { addStereo, copyChannel, copyStereo, mixInto, Stereo, sumInto } from './stereo';
import {
  FIRST_TRACK_STAGE as FIRST_VOICE_STAGE,
  HARMONY_BUS_STAGE as HARMONY_BUS,
  INSTRUMENTAL_STAGE as INSTRUMENTAL,
  MASTER_STAGE as MASTER,
  SLOT_COUNT,
  STAGE_COUNT,
  TIER_ONE_STAGES as TIER_ONE,
  VOCAL_STAGE as VOCAL,
  type MixReport,
  type StageInput,
} from '../../domain/mix';

export const INVALID_AUDIO = 'A plugin chain returned invalid audio.';

/** Where the processor posts to the page. */
interface MixPoster {
  postMessage(message: MixReport, transfer?: Transferable[]): void;
}

/** A stage's end of its message channel to the streaming worker. */
export interface MixPort {
  postMessage(message: StageInput, transfer?: Transferable[]): void;
  onmessage?: ((event: { data: unknown }) => void) | null;
  start?(): void;
  close?(): void;
}

const NO_CHANNELS: readonly Float32Array[] = [];
/** Seconds the lead gate takes to open or close fully. */
const LEAD_GATE_RAMP_SECONDS = 0.008;
/** Seconds the transport gate takes to open or close fully behind the plug-in stages. */
const TRANSPORT_GATE_RAMP_SECONDS = 0.005;

interface MixStage {
  id: number;
  port: MixPort | null;
  latency: number;
  active: boolean;
  delay: StageDelayLine | null;
  key: number;
  packet: Float32Array;
  used: number;
  start: number;
  song: number;
  reportedFallback: boolean;
  out: Stereo;
}

interface VoiceSlot {
  vocal: boolean;
  stage: number;
  ready: boolean;
  gain: number;
  gainTarget: number;
  left: number;
  right: number;
  leftTarget: number;
  rightTarget: number;
  panned: Stereo;
  /** The level of each frame of the block, applied after the voice's chain. */
  levels: Float64Array;
}

function packetFor(key: number): Float32Array {
  return new Float32Array(key >= 0 ? 4 * PACKET_FRAMES : 2 * PACKET_FRAMES);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function stageIndex(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < STAGE_COUNT ? value : 0;
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** True when one more glide step leaves a slot's pan and level exactly where they are. */
function atRest(slot: VoiceSlot, smoothing: number): boolean {
  return (
    slot.left + (slot.leftTarget - slot.left) * smoothing === slot.left &&
    slot.right + (slot.rightTarget - slot.right) * smoothing === slot.right &&
    slot.gain + (slot.gainTarget - slot.gain) * smoothing === slot.gain
  );
}

export class VocalMix {
  readonly dsp: VocalEffects;
  readonly noteGains: [NoteGainLane, NoteGainLane];
  readonly stages: MixStage[] = [];
  readonly slots: VoiceSlot[] = [];
  tierZero: [StageDelayLine, StageDelayLine] | null = null;
  transportRunning = false;
  private transportGain = 1;
  songClock: SongClock = STOPPED_CLOCK;
  private leadGate = 1;
  private leadTarget = 1;
  private leadMute: Float64Array = new Float64Array(0);
  private leadSections = true;
  private readonly smoothing: number;
  private frames = 0;
  private blockLength = 0;
  private lead = new Stereo(0);
  private backing = new Stereo(0);
  private loose = new Stereo(0);
  private harmony = new Stereo(0);
  private singers = new Stereo(0);
  private chained = new Stereo(0);
  private vocalBus = new Stereo(0);
  private scratch = new Stereo(0);
  private tierZeroKeys: Stereo[] = [];
  private busKeys: Stereo[] = [];
  private vocalParts: Stereo[] = [];
  private scratchList: Float32Array[] = [];
  /** Per stage, the voice slot routed to it in this block, or -1. */
  private readonly routed = new Int32Array(STAGE_COUNT).fill(-1);

  constructor(private readonly port: MixPoster, readonly sampleRate: number, inactiveSpaceExport = false) {
    this.dsp = new VocalEffects(sampleRate, inactiveSpaceExport);
    this.noteGains = [new NoteGainLane(sampleRate), new NoteGainLane(sampleRate)];
    for (let s = 0; s < STAGE_COUNT; s += 1) {
      this.stages.push({
        id: 0, port: null, latency: 0, active: false, delay: null, key: -1, packet: packetFor(-1),
        used: 0, start: 0, song: -1, reportedFallback: false, out: new Stereo(0),
      });
    }
    for (let i = 0; i < SLOT_COUNT; i += 1) {
      this.slots.push({
        vocal: false, stage: -1, ready: false, gain: 0, gainTarget: 0, left: 0, right: 0, leftTarget: 0, rightTarget: 0,
        panned: new Stereo(0), levels: new Float64Array(0),
      });
    }
    this.smoothing = 1 - Math.exp(-1 / (0.01 * sampleRate));
    this.dsp.update(this.dsp.settings);
    port.postMessage({ type: 'ready' });
  }

  // ---- Messages -------------------------------------------------------------------------

  /** One message from the page (a `MixCommand`), applied field by field; malformed fields are ignored. */
  handle(data: unknown): void {
    if (!isRecord(data)) return;
    switch (data.type) {
      case 'vst-config': return this.configure(data);
      case 'vst-failed': return this.failStream(data.id);
      case 'vst-active': {
        this.stages[stageIndex(data.stage)]!.active = data.active === true;
        return;
      }
      case 'vst-key': return this.setKey(stageIndex(data.stage), data.source);
      case 'voices': {
        if (Array.isArray(data.voices)) this.route(data.voices);
        return;
      }
      case 'vst-clock': {
        this.songClock = readClock(data.clock);
        this.leadSections = data.sections !== false;
        return;
      }
      case 'lead-mute': {
        if (Array.isArray(data.spans)) this.leadMute = readMuteSpans(data.spans);
        return;
      }
      case 'vst-transport': {
        if (typeof data.running === 'boolean') this.setTransport(data.running);
        return;
      }
      case 'vst-output': {
        const stage = this.stages.findIndex((entry) => entry.id !== 0 && entry.id === data.id);
        if (stage >= 0) this.accept(stage, data);
        return;
      }
      case 'effects':
        return this.dsp.update(data.settings, data.ceiling);
      case 'audibility': {
        this.dsp.monitor(data.vocalBus === true, data.backing === true);
        if (typeof data.lead === 'boolean') this.leadTarget = data.lead ? 1 : 0;
        return;
      }
      case 'note-gains': {
        if (Array.isArray(data.regions)) this.noteGains[data.lane === 2 ? 1 : 0].setRegions(readRegions(data.regions));
        return;
      }
      case 'note-clock':
        return this.noteGains[data.lane === 2 ? 1 : 0].setClock(readClock(data.clock));
      default:
        return;
    }
  }

  private stageMessage(index: number, data: unknown): void {
    const stage = this.stages[index]!;
    if (!isRecord(data) || stage.id === 0 || data.id !== stage.id) return;
    if (data.type === 'vst-failed') stage.delay?.fail();
    else if (data.type === 'vst-output') this.accept(index, data);
  }

  private configure(data: Record<string, unknown>): void {
    const index = stageIndex(data.stage);
    const stage = this.stages[index]!;
    if (stage.port !== null) {
      stage.port.onmessage = null;
      stage.port.close?.();
    }
    const id = finite(data.id) ? data.id : 0;
    const latency = data.latency;
    const port = isRecord(data.port) ? (data.port as unknown as MixPort) : null;
    stage.id = id;
    stage.port = port;
    stage.latency = id !== 0 && Number.isInteger(latency) && (latency as number) >= 0 && (latency as number) <= 2 * this.sampleRate ? (latency as number) : 0;
    stage.used = 0;
    stage.reportedFallback = false;
    if (port !== null) {
      port.onmessage = (event) => this.stageMessage(index, event.data);
      port.start?.();
    }
    this.layout(index);
  }

  private failStream(id: unknown): void {
    if (!finite(id) || id === 0) return;
    for (const stage of this.stages) if (stage.id === id) stage.delay?.fail();
  }

  private setKey(index: number, source: unknown): void {
    const stage = this.stages[index]!;
    const key = source === 0 || source === 1 || source === 2 ? source : -1;
    if (key === stage.key) return;
    stage.key = key;
    stage.packet = packetFor(key);
    stage.used = 0;
  }

  private setTransport(running: boolean): void {
    if (running && !this.transportRunning) {
      for (const stage of this.stages) {
        stage.delay?.flush();
        stage.used = 0;
      }
      this.tierZero?.[0].flush();
      this.tierZero?.[1].flush();
    }
    this.transportRunning = running;
  }

  /** Voice routing in input order; invalid values become neutral. */
  private route(voices: readonly unknown[]): void {
    for (let i = 0; i < SLOT_COUNT; i += 1) {
      const slot = this.slots[i]!;
      const voice = i < voices.length && isRecord(voices[i]) ? (voices[i] as Record<string, unknown>) : null;
      const pan = voice !== null && finite(voice.pan) ? Math.min(1, Math.max(-1, voice.pan)) : 0;
      const gain = voice !== null && finite(voice.gain) && voice.gain >= 0 && voice.gain <= 16 ? voice.gain : 0;
      slot.vocal = voice !== null && voice.vocal === true;
      if (voice !== null && voice.stereo === true) {
        slot.leftTarget = Math.cos((Math.max(0, pan) * Math.PI) / 2);
        slot.rightTarget = Math.cos((Math.max(0, -pan) * Math.PI) / 2);
      } else {
        const o = (pan + 1) / 2;
        slot.leftTarget = Math.cos((o * Math.PI) / 2);
        slot.rightTarget = Math.sin((o * Math.PI) / 2);
      }
      slot.gainTarget = gain;
      const stage = voice === null ? -1 : voice.stage;
      slot.stage = typeof stage === 'number' && Number.isInteger(stage) && stage >= FIRST_VOICE_STAGE && stage < STAGE_COUNT ? stage : -1;
      if (!slot.ready) {
        slot.left = slot.leftTarget;
        slot.right = slot.rightTarget;
        if (i < voices.length) slot.ready = true;
      }
    }
  }

  private tierOf(index: number): readonly number[] {
    if (index === MASTER) return [MASTER];
    if (index < FIRST_VOICE_STAGE) return TIER_ONE;
    return Array.from({ length: STAGE_COUNT - FIRST_VOICE_STAGE }, (_, k) => FIRST_VOICE_STAGE + k);
  }

  /** New delay lines for the tier of a stage, all with the tier's longest delay. */
  private layout(index: number): void {
    const tier = this.tierOf(index);
    const withId = tier.filter((s) => this.stages[s]!.id !== 0);
    const any = withId.length > 0;
    const top = withId.reduce((most, s) => Math.max(most, baseDelay(this.stages[s]!.latency, this.sampleRate)), 0);
    const everyStage = index < FIRST_VOICE_STAGE && index !== MASTER;
    for (const s of tier) {
      const stage = this.stages[s]!;
      const wanted = everyStage ? any : stage.id !== 0;
      stage.delay = wanted ? new StageDelayLine(stage.latency, this.sampleRate, top) : null;
      stage.used = 0;
    }
    if (index >= FIRST_VOICE_STAGE) {
      this.tierZero = any ? [new StageDelayLine(0, this.sampleRate, top), new StageDelayLine(0, this.sampleRate, top)] : null;
    }
    this.port.postMessage({ type: 'vst-delay', frames: this.latencyFrames });
  }

  /** Frames the tiers add to the output. */
  get latencyFrames(): number {
    return (this.tierZero?.[0].delay ?? 0) + (this.stages[VOCAL]!.delay?.delay ?? 0) + (this.stages[MASTER]!.delay?.delay ?? 0);
  }

  private accept(index: number, data: Record<string, unknown>): void {
    const stage = this.stages[index]!;
    const line = stage.delay;
    if (line === null) return;
    const latency = data.latency;
    if (typeof latency === 'number' && Number.isInteger(latency) && latency > line.maxLatency && latency <= 2 * this.sampleRate) {
      stage.latency = latency;
      this.layout(index);
      return;
    }
    const pcm = data.pcm;
    const start = data.start;
    const fine =
      pcm instanceof Float32Array && typeof start === 'number' && typeof latency === 'number' && line.receive(start, latency, pcm);
    if (!fine) this.port.postMessage({ type: 'vst-error', stage: index, message: INVALID_AUDIO });
  }

  // ---- Blocks ---------------------------------------------------------------------------

  private resize(n: number): void {
    this.blockLength = n;
    for (const name of ['lead', 'backing', 'loose', 'harmony', 'singers', 'chained', 'vocalBus', 'scratch'] as const) {
      this[name] = new Stereo(n);
    }
    this.tierZeroKeys = [this.lead, this.backing, this.lead];
    this.busKeys = [this.vocalBus, this.backing, this.lead];
    this.vocalParts = [this.lead, this.harmony, this.singers];
    this.scratchList = this.scratch.list;
    for (const stage of this.stages) stage.out = new Stereo(n);
    for (const slot of this.slots) {
      slot.panned = new Stereo(n);
      slot.levels = new Float64Array(n);
    }
  }

  /** Streams a block out to a stage's worker, in packets of 1024 frames. */
  private streamOut(index: number, x: Stereo, keys: readonly Stereo[], earlier: number, t0: number, n: number): void {
    const stage = this.stages[index]!;
    const line = stage.delay;
    if (stage.port === null || line === null || !this.transportRunning) return;
    const key = stage.key >= 0 ? keys[stage.key]! : null;
    for (let f = 0; f < n; f += 1) {
      if (stage.used === 0) {
        stage.start = line.position + f;
        stage.song = songAt(this.songClock, t0 + (f - earlier) / this.sampleRate);
      }
      const packet = stage.packet;
      packet[stage.used] = x.l[f]!;
      packet[PACKET_FRAMES + stage.used] = x.r[f]!;
      if (key !== null) {
        packet[2 * PACKET_FRAMES + stage.used] = key.l[f]!;
        packet[3 * PACKET_FRAMES + stage.used] = key.r[f]!;
      }
      stage.used += 1;
      if (stage.used === PACKET_FRAMES) {
        stage.port.postMessage(
          { type: 'vst-input', id: stage.id, start: stage.start, song: stage.song, pcm: packet, channels: key === null ? 2 : 4 },
          [packet.buffer],
        );
        stage.packet = packetFor(stage.key);
        stage.used = 0;
      }
    }
  }

  private runLine(index: number, d: Stereo, b: Stereo | null, out: Stereo, out2: Stereo | null, n: number): void {
    const stage = this.stages[index]!;
    stage.delay!.process(d.l, d.r, b?.l ?? null, b?.r ?? null, out.l, out.r, out2?.l ?? null, out2?.r ?? null, n, stage.active && this.transportRunning);
  }

  /** One block of the live or offline mix at context time t0. */
  process(inputs: readonly (readonly Float32Array[])[], output: readonly Float32Array[], t0: number): boolean {
    const n = output[0]?.length ?? 128;
    if (n !== this.blockLength) this.resize(n);
    const rate = this.sampleRate;
    const { lead, backing, loose, harmony, singers, chained } = this;

    // Lead: both lanes with their note gains, summed.
    const laneA = this.noteGains[0].process(inputs[0] ?? NO_CHANNELS, t0);
    const laneB = this.noteGains[1].process(inputs[2] ?? NO_CHANNELS, t0);
    copyStereo(laneA, lead, n);
    if (laneB.length > 0) {
      if (laneA.length > 0) addStereo(laneB, lead, n);
      else copyStereo(laneB, lead, n);
    }

    // Lead gate and lead-off mute.
    const muting = this.leadMute.length > 0 && this.leadSections && this.songClock.running;
    if (this.leadGate !== 1 || this.leadTarget !== 1 || muting) {
      const step = 1 / (LEAD_GATE_RAMP_SECONDS * rate);
      for (let k = 0; k < n; k += 1) {
        this.leadGate = this.leadGate < this.leadTarget
          ? Math.min(this.leadTarget, this.leadGate + step)
          : Math.max(this.leadTarget, this.leadGate - step);
        let factor = this.leadGate;
        if (muting) factor *= muteFactor(this.leadMute, songAt(this.songClock, t0 + k / rate));
        lead.l[k] = lead.l[k]! * factor;
        lead.r[k] = lead.r[k]! * factor;
      }
    }

    copyStereo(inputs[1] ?? NO_CHANNELS, backing, n);
    loose.clear();
    harmony.clear();
    singers.clear();
    chained.clear();
    this.routed.fill(-1);

    // Voice slots: pan, then route to a stage or add to a bus at the slot's level.
    const smoothing = this.smoothing;
    for (let i = 0; i < SLOT_COUNT; i += 1) {
      const slot = this.slots[i]!;
      const input = inputs[3 + i] ?? NO_CHANNELS;
      const il = input[0] ?? null;
      const ir = input[1] ?? il;
      const routed = slot.stage >= FIRST_VOICE_STAGE && this.stages[slot.stage]!.delay !== null;
      // A silent slot nothing reads whose glides have come to rest would only recompute the same
      // values for every sample: most of an export's blocks, where no slot is ever fed.
      if (il === null && !routed && atRest(slot, smoothing)) continue;
      const { panned, levels } = slot;
      for (let k = 0; k < n; k += 1) {
        slot.left += (slot.leftTarget - slot.left) * smoothing;
        slot.right += (slot.rightTarget - slot.right) * smoothing;
        slot.gain += (slot.gainTarget - slot.gain) * smoothing;
        panned.l[k] = il === null ? 0 : il[k]! * slot.left;
        panned.r[k] = ir === null ? 0 : ir[k]! * slot.right;
        levels[k] = slot.gain;
      }
      if (routed) {
        this.routed[slot.stage] = i;
      } else if (il !== null) {
        mixInto(slot.vocal ? singers : loose, panned, levels, n);
      }
    }

    let earlier = 0;
    // Tier 0: chains of single voices; everything else waits as long as they do.
    if (this.tierZero !== null) {
      const keys = this.tierZeroKeys;
      for (let s = FIRST_VOICE_STAGE; s < STAGE_COUNT; s += 1) {
        const stage = this.stages[s]!;
        if (stage.delay === null) continue;
        const slotIndex = this.routed[s]!;
        const slot = slotIndex >= 0 ? this.slots[slotIndex]! : null;
        const x = slot === null ? this.silentStereo() : slot.panned;
        this.streamOut(s, x, keys, 0, t0, n);
        this.runLine(s, x, null, stage.out, null, n);
        if (slot !== null) mixInto(slot.vocal ? chained : harmony, stage.out, slot.levels, n);
      }
      const [first, second] = this.tierZero;
      const scratch = this.scratch;
      first.process(lead.l, lead.r, backing.l, backing.r, lead.l, lead.r, backing.l, backing.r, n, false);
      second.process(loose.l, loose.r, singers.l, singers.r, scratch.l, scratch.r, singers.l, singers.r, n, false);
      for (let k = 0; k < n; k += 1) {
        singers.l[k] = singers.l[k]! + chained.l[k]!;
        singers.r[k] = singers.r[k]! + chained.r[k]!;
        harmony.l[k] = harmony.l[k]! + scratch.l[k]!;
        harmony.r[k] = harmony.r[k]! + scratch.r[k]!;
      }
      earlier = first.delay;
    } else {
      // Unchained harmony voices are the harmony bus when nothing needs delaying.
      for (let k = 0; k < n; k += 1) {
        harmony.l[k] = harmony.l[k]! + loose.l[k]!;
        harmony.r[k] = harmony.r[k]! + loose.r[k]!;
      }
    }

    // Tier 1: the vocal, instrumental and harmony bus chains.
    const vocalBus = this.vocalBus;
    const vocal = this.stages[VOCAL]!;
    if (vocal.delay !== null && this.stages[INSTRUMENTAL]!.delay !== null && this.stages[HARMONY_BUS]!.delay !== null) {
      sumInto(vocalBus, this.vocalParts, n);
      const keys = this.busKeys;
      this.streamOut(VOCAL, lead, keys, earlier, t0, n);
      this.streamOut(INSTRUMENTAL, backing, keys, earlier, t0, n);
      this.streamOut(HARMONY_BUS, harmony, keys, earlier, t0, n);
      this.runLine(VOCAL, lead, singers, lead, singers, n);
      this.runLine(INSTRUMENTAL, backing, null, backing, null, n);
      this.runLine(HARMONY_BUS, harmony, null, harmony, null, n);
      earlier += vocal.delay.delay;
    }

    // The effect stage turns the vocal sum and the backing into the output.
    sumInto(vocalBus, this.vocalParts, n);
    const out = output.length > 0 ? output : this.scratchList;
    this.dsp.process(vocalBus.list, backing.list, out);

    // Tier 2: the master chain on the finished output.
    const master = this.stages[MASTER]!;
    if (master.delay !== null) {
      const finished = this.scratch;
      copyChannel(out[0]!, finished.l, n);
      copyChannel(out[1] ?? out[0]!, finished.r, n);
      this.streamOut(MASTER, finished, this.busKeys, earlier, t0, n);
      this.runLine(MASTER, finished, null, master.out, null, n);
      for (let c = 0; c < out.length; c += 1) copyChannel(c === 0 ? master.out.l : master.out.r, out[c]!, n);
    }

    // Transport gate: a stopped transport never lets the delayed tail through.
    if (this.tierZero !== null || vocal.delay !== null || master.delay !== null) {
      const step = 1 / (TRANSPORT_GATE_RAMP_SECONDS * rate);
      const goal = this.transportRunning ? 1 : 0;
      for (let k = 0; k < n; k += 1) {
        this.transportGain = goal > this.transportGain ? Math.min(goal, this.transportGain + step) : Math.max(goal, this.transportGain - step);
        for (let c = 0; c < out.length; c += 1) out[c]![k] = out[c]![k]! * this.transportGain;
      }
    }

    this.report(n);
    return true;
  }

  private silentStereo(): Stereo {
    const scratch = this.scratch;
    scratch.clear();
    return scratch;
  }

  private report(n: number): void {
    this.frames += n;
    if (this.frames <= this.sampleRate / 10) return;
    this.frames = 0;
    this.port.postMessage({ type: 'meters', meters: this.dsp.meters });
    this.stages.forEach((stage, index) => {
      if (stage.delay === null || stage.id === 0) return;
      const fallback = this.transportRunning && stage.active && stage.delay.fallbackActive;
      if (fallback === stage.reportedFallback) return;
      stage.reportedFallback = fallback;
      this.port.postMessage({ type: 'vst-fallback', stage: index, active: fallback });
    });
  }
}
