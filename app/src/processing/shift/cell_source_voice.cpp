#include "processing/shift/cell_source.h"

#include "processing/shift/voice_shift.h"

namespace varelune::processing::shift {

AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, bool /*formants*/, const core::CancelFlag& cancel) {
    return render(asset, analysis, automation, start, end, cancel);
}

}  // namespace varelune::processing::shift
