#include "processing/shift/cell_source.h"

#include "processing/shift/stretcher_driver.h"

namespace varelune::processing::shift {

AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, bool formants, const core::CancelFlag& cancel) {
    return render_stretch(asset, analysis, automation, start, end, formants, cancel);
}

}  // namespace varelune::processing::shift
