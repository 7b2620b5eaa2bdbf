#pragma once
// What renders one warm span of a stretcher cell. The build picks the implementation: natively
// the spectral stretcher (cell_source_stretcher.cpp); the phone engine (WebAssembly) carries no
// spectral stretcher, so there the voice shifter renders its cells (cell_source_voice.cpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "models/recording.h"
#include "processing/automation/control.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"
#include "processing/shift/stretcher_driver.h"

namespace varelune::processing::shift {

// Frames [start, until) of the shifted recording's span [start, end), interleaved: the same
// samples as the first frames of the whole span's render. `formants` asks the stretcher to keep
// the formants in place; the voice shifter always does.
AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, std::size_t until, bool formants,
                                          const core::CancelFlag& cancel);

// Everything `render_cell` reads beyond the recording's own frames: the automation's seconds and
// how many frames of the recording from `start` it renders.
StretchReads cell_reads(std::uint32_t sample_rate, std::size_t channels, std::size_t start, std::size_t end,
                        std::size_t until);

}  // namespace varelune::processing::shift
