/*
 * Natively a cell is rendered by the spectral stretcher: both functions forward their arguments
 * unchanged to the stretcher driver's matching calls.
 */
#include "processing/shift/cell_source.h"

#include "processing/shift/stretcher_driver.h"

namespace varelune::processing::shift {

AppResult<std::vector<float>> render_cell(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                          std::span<const automation::Control> automation, std::size_t start,
                                          std::size_t end, std::size_t until, bool formants,
                                          const core::CancelFlag& cancel) {
    // `formants` is passed through here, so the stretcher can keep formants in place; the
    // voice-shifter source ignores it.
    return render_stretch_until(asset, analysis, automation, start, end, until, formants, cancel);
}

StretchReads cell_reads(std::uint32_t sample_rate, std::size_t channels, std::size_t start, std::size_t end,
                        std::size_t until) {
    // Unlike the voice-shifter source, `channels` and `until` are handed on to the driver too.
    return stretch_reads(sample_rate, channels, start, end, until);
}

}  // namespace varelune::processing::shift
