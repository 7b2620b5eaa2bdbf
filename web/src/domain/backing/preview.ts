// A suggested offset being listened to, with what to go back to.
import type { AlignmentSuggestion } from './alignment';

export interface AlignmentPreview {
  /** The offset before listening. */
  before: number;
  suggestion: AlignmentSuggestion;
  /** Playback seconds at which listening started. */
  position: number;
}
