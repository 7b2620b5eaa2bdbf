#include "processing/shift/cell_source.h"

#include "processing/shift/stretcher_cells.h"
#include "processing/shift/voice_shift.h"

namespace varelune::processing::shift {

// The voice shifter renders the whole span whatever is kept, and reads the automation up to the
// guard around it.
AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, std::size_t until, bool /*formants*/,
                                          const core::CancelFlag& cancel) {
    auto out = render(asset, analysis, automation, start, end, cancel);
    if (out.ok()) out->resize((until - start) * asset.metadata.channels);
    return out;
}

StretchReads cell_reads(std::uint32_t sample_rate, std::size_t /*channels*/, std::size_t start, std::size_t end,
                        std::size_t /*until*/) {
    const double sr = sample_rate;
    return {static_cast<double>(start) / sr - CONTROL_GUARD, static_cast<double>(end) / sr + CONTROL_GUARD,
            end - start};
}

}  // namespace varelune::processing::shift
