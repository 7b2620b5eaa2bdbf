// The mix processor's plug-in stages by number, shared by the processor and the page that routes
// chains and voices to them. Imports nothing, so the audio thread's bundle stays small.

/** Stages 0..26: the four fixed chains, then one per voice slot. */
export const STAGE_COUNT = 27;
export const VOCAL_STAGE = 0;
export const INSTRUMENTAL_STAGE = 1;
export const MASTER_STAGE = 2;
export const HARMONY_BUS_STAGE = 3;
export const FIXED_STAGES: Readonly<Record<'vocal' | 'instrumental' | 'master' | 'harmonies', number>> = Object.freeze({
  vocal: VOCAL_STAGE,
  instrumental: INSTRUMENTAL_STAGE,
  master: MASTER_STAGE,
  harmonies: HARMONY_BUS_STAGE,
});
export const FIRST_TRACK_STAGE = 4;
export const LAST_TRACK_STAGE = STAGE_COUNT - 1;
/** The stages before the master, kept in step by one set of delay lines. */
export const TIER_ONE_STAGES: readonly number[] = Object.freeze([VOCAL_STAGE, INSTRUMENTAL_STAGE, HARMONY_BUS_STAGE]);

/** Voice slots (harmonies and singers), one per track stage. */
export const SLOT_COUNT = LAST_TRACK_STAGE - FIRST_TRACK_STAGE + 1;
/** The live node's inputs: lead lane 0, backing, lead lane 2, then the voice slots. */
export const LIVE_INPUTS = 3 + SLOT_COUNT;

/** The key signal a stage's chain listens to: none, the vocal sum, the instrumental, the lead. */
export type KeySource = -1 | 0 | 1 | 2;
