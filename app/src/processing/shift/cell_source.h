#pragma once
// What renders one warm span of a stretcher cell. The build picks the implementation: natively
// the spectral stretcher (cell_source_stretcher.cpp); the phone engine (WebAssembly) carries no
// spectral stretcher, so there the voice shifter renders its cells (cell_source_voice.cpp).

#include <cstddef>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"

namespace varelune::processing::shift {

// Frames [start, end) of the shifted recording, interleaved. `formants` asks the stretcher to
// keep the formants in place; the voice shifter always does.
AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, bool formants, const core::CancelFlag& cancel);

}  // namespace varelune::processing::shift
