#include "processing/shift/stretcher_cells.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "processing/automation/slice.h"

#include "processing/shift/cell_source.h"

namespace varelune::processing::shift {

AppResult<Rendered> render(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                           std::span<const automation::Control> automation, std::size_t start, std::size_t end,
                           bool formants, std::span<const Region> previous, const core::CancelFlag& cancel) {
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    const std::size_t ch = asset.metadata.channels;
    const auto frames = [sr](double seconds) { return static_cast<std::size_t>(std::llround(seconds * sr)); };
    const std::size_t cell = std::max<std::size_t>(frames(CELL), 1);
    const std::size_t overlap = frames(OVERLAP);
    const std::size_t context = frames(CONTEXT);

    Rendered result;
    result.samples.assign((end - start) * ch, 0.0f);
    // Complementary raised cosines over [lo - overlap, lo + overlap): the two edges sum to one.
    const auto rise = [overlap](std::size_t x) {
        if (overlap == 0) return 1.0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(static_cast<double>(x) / (2.0 * overlap), 1.0));
    };

    for (std::size_t lo = start; lo < end; lo += cell) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        const std::size_t hi = std::min(lo + cell, end);
        const std::size_t from = std::max(lo >= overlap ? lo - overlap : 0, start);
        const std::size_t to = std::min(hi + overlap, end);
        const std::size_t warm_start = std::max(from >= context ? from - context : 0, start);
        const std::size_t warm_end = std::min(to + context, end);

        const auto slice = automation::slice_around(automation, warm_start / sr, warm_end / sr, CONTROL_GUARD);
        std::vector<automation::Control> key(slice.begin(), slice.end());

        std::shared_ptr<const std::vector<float>> samples;
        for (const Region& old : previous) {
            if (old.start == from && old.end == to && old.context_start == warm_start && old.context_end == warm_end &&
                old.formants == formants && old.controls == key && old.samples) {
                samples = old.samples;
                ++result.stats.reused_sections;
                break;
            }
        }
        if (!samples) {
            result.stats.processed_seconds += static_cast<double>(warm_end - warm_start) / sr;
            auto warm = render_cell(asset, analysis, automation, warm_start, warm_end, formants, cancel);
            if (!warm.ok()) return std::move(warm).error();
            const auto first = warm->begin() + static_cast<std::ptrdiff_t>((from - warm_start) * ch);
            samples = std::make_shared<const std::vector<float>>(first, first + static_cast<std::ptrdiff_t>((to - from) * ch));
        }

        const std::vector<float>& kept = *samples;
        for (std::size_t f = from; f < to; ++f) {
            double weight = 1.0;
            if (lo > start && f < lo + overlap) {
                weight = rise(f - from);
            } else if (hi < end && f + overlap >= hi) {
                weight = 1.0 - rise(f - (hi - overlap));
            }
            for (std::size_t c = 0; c < ch; ++c) {
                result.samples[(f - start) * ch + c] += static_cast<float>(weight * kept[(f - from) * ch + c]);
            }
        }
        result.regions.push_back({from, to, warm_start, warm_end, std::move(key), formants, std::move(samples)});
        ++result.stats.sections;
    }
    return result;
}

}  // namespace varelune::processing::shift
