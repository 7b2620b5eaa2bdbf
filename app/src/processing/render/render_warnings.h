#pragma once
// The warning texts a finished correction render reports with its audio.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"
#include "processing/automation/control_cache.h"
#include "processing/render/sectioned_render.h"

namespace varelune::processing::render {

// The warning texts of a finished render, in their fixed order.
std::vector<std::string> render_warnings(const models::PitchAnalysis& analysis, const models::TuningSettings& settings,
                                         std::span<const models::SungNote> notes, const automation::PreparedAnalysis& prepared,
                                         std::size_t corrected_notes, const TimingAndGain& timing, float gain);

}  // namespace varelune::processing::render
