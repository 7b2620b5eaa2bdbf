#pragma once
// Imported harmony re-pitching: a recorded harmony voice is never re-timed or re-shaped; only
// its notes sung under lead notes set to the chord move, each to the nearest tone of the chord
// sounding there, with formants kept. Phrases without a moved note are copied sample for sample.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "models/harmony.h"
#include "models/recording.h"
#include "processing/automation/control_cache.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"
#include "processing/harmony/intervals.h"

namespace varelune::processing::harmony {

// One move per voice note, in start order: `semitones` is the move (0 for a note that stays).
std::vector<NoteOffset> imported_moves(std::span<const LeadNote> leads, const std::set<std::string, std::less<>>& chord_notes,
                                       std::span<const models::ChordSpan> chords,
                                       std::span<const models::SungNote> voice_notes);

// The voice with its moved notes re-pitched, as 24-bit render audio at its own rate and channels.
AppResult<std::vector<std::uint8_t>> render_imported(const models::PitchAnalysis& lead,
                                                     const automation::PreparedAnalysis& prepared,
                                                     const models::ImportedHarmonyRequest& request,
                                                     const core::AudioAsset& voice,
                                                     const models::PitchAnalysis& voice_analysis,
                                                     const core::CancelFlag& cancel);

}  // namespace varelune::processing::harmony
