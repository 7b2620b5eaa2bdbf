// The request a chain becomes for the back end, and the key that tells when a running chain must be
// replaced. Levels turn from dB into linear gains here and nowhere else.
import { pathAudible } from './operations';
import type {
  ChainSections,
  ChainSpec,
  LaneSpec,
  PluginChain,
  PluginLane,
  PluginSlot,
  SectionSpec,
  SlotSpec,
} from './records';

/** The most section points one lane takes; later markers are left out. */
const MAX_SECTION_POINTS = 512;

/** Linear gain of a level; -60 dB and below is silence. */
export function dbToGain(db: number): number {
  return db <= -60 ? 0 : 10 ** (db / 20);
}

type StateFilter = (slot: PluginSlot) => boolean;

const everyState: StateFilter = () => true;
const noState: StateFilter = () => false;

function slotSpec(slot: PluginSlot, withState: StateFilter): SlotSpec {
  return {
    id: slot.id,
    classId: slot.plugin.classId,
    bypass: slot.bypass,
    mix: slot.mix,
    gain: dbToGain(slot.outputDb),
    state: slot.state !== undefined && withState(slot) ? slot.state : null,
    sidechain: slot.sidechain === true,
  };
}

/**
 * A lane's level by song section, or undefined when nothing changes it. Points are times on the
 * processed audio, so they are counted from the context's origin, not from the song's start.
 */
export function laneSectionSpec(
  chain: PluginChain,
  lane: PluginLane,
  context: ChainSections | undefined,
): SectionSpec | undefined {
  const sections = lane.sections;
  if (context === undefined || sections === undefined || !sections.on || sections.levels.length === 0) return undefined;
  const markers = context.markers
    .filter((marker) => Number.isFinite(marker.seconds))
    .sort((a, b) => a.seconds - b.seconds)
    .slice(0, MAX_SECTION_POINTS);
  const own = new Map(sections.levels.map((level) => [level.markerId, level.db]));
  if (!markers.some((marker) => own.has(marker.id))) return undefined;
  const base = sections.target === 'send' ? lane.sendDb : lane.returnDb;
  const live = sections.target === 'send' || pathAudible(chain, lane.id);
  const origin = context.originSeconds ?? 0;
  return {
    target: sections.target,
    points: markers.map((marker) => [marker.seconds - origin, live ? dbToGain(own.get(marker.id) ?? base) : 0]),
  };
}

/**
 * The back end's request for a chain. `withState` picks the slots whose stored state is sent: a
 * running session keeps the live state of the slots it already holds.
 */
export function toChainSpec(
  chain: PluginChain,
  withState: StateFilter = everyState,
  context?: ChainSections,
): ChainSpec {
  const slots = (list: readonly PluginSlot[]) => list.map((slot) => slotSpec(slot, withState));
  return {
    pre: slots(chain.pre),
    dry: { gain: pathAudible(chain, null) ? dbToGain(chain.dry.levelDb) : 0, slots: slots(chain.dry.slots) },
    lanes: chain.lanes.map((lane) => {
      const spec: LaneSpec = {
        id: lane.id,
        // A muted lane keeps its send so a reverb tail already in it is not cut when it comes back.
        send: dbToGain(lane.sendDb),
        gain: pathAudible(chain, lane.id) ? dbToGain(lane.returnDb) : 0,
        slots: slots(lane.slots),
      };
      const sections = laneSectionSpec(chain, lane, context);
      return sections === undefined ? spec : { ...spec, sections };
    }),
    post: slots(chain.post),
  };
}

/** Changes with everything a request carries except plug-in states, which the helper keeps live. */
export function chainChangeKey(chain: PluginChain, context?: ChainSections): string {
  return JSON.stringify(toChainSpec(chain, noState, context));
}
