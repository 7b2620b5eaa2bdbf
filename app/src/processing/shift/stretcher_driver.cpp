#include "processing/shift/stretcher_driver.h"

#include <algorithm>
#include <cmath>

#include "processing/core/units.h"
#include "processing/shift/stretcher.h"

namespace varelune::processing::shift {

AppResult<std::vector<float>> render_stretch(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool compensate_formants, const core::CancelFlag& cancel) {
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    const std::size_t ch = asset.metadata.channels;
    const std::size_t count = end - start;
    std::vector<float> out(count * ch, 0.0f);
    if (count == 0 || ch == 0) return out;

    // 160 ms windows every 20 ms: quick syllables smear less than with longer windows, and
    // pitch and formants stay more accurate than with shorter ones.
    const auto block_length = static_cast<std::size_t>(std::floor(sr * 0.16));
    const auto interval = static_cast<std::size_t>(std::floor(sr * 0.02));
    // A fixed seed keeps every render of the same input bit-identical, which the caches and
    // undo rely on.
    shift::Handle s = shift::create(sr_hz, ch, block_length, interval, 0);
    if (!s) return AppError::internal("processing");
    shift::set_formant_factor(*s, 1.0, compensate_formants);
    const std::size_t input_latency = shift::input_latency(*s);
    const std::size_t latency = input_latency + shift::output_latency(*s);
    const std::size_t block = std::max<std::size_t>(static_cast<std::size_t>(std::llround(sr * automation::CONTROL_SECONDS)), 1);

    double base = 220.0;
    for (const auto& note : analysis.notes) {
        if (note.confidence >= 0.9) {
            base = core::hz_of(note.measured_midi);
            break;
        }
    }

    std::vector<float> in_block(block * ch);
    std::vector<float> out_block(block * ch);
    const std::size_t stream = count + latency;
    for (std::size_t offset = 0; offset < stream; offset += block) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        const std::size_t n = std::min(block, stream - offset);
        std::fill(in_block.begin(), in_block.end(), 0.0f);
        if (offset < count) {
            const std::size_t take = std::min(n, count - offset);
            std::copy_n(asset.samples.begin() + static_cast<std::ptrdiff_t>((start + offset) * ch), take * ch,
                        in_block.begin());
        }
        // The centre of the block as the stretcher hears it.
        const double time = (static_cast<double>(start + offset) + static_cast<double>(n) / 2.0 -
                             static_cast<double>(input_latency)) / sr;
        const automation::Control control = at(automation, time);
        shift::set_transpose_semitones(*s, static_cast<float>(control.shift));
        // Consonants and gaps keep the last reliable base instead of switching abruptly.
        if (control.hz > 0.0) base += 0.05 * (control.hz - base);
        shift::set_formant_base(*s, static_cast<float>(base / sr));
        shift::process(*s, std::span<const float>(in_block.data(), n * ch), std::span<float>(out_block.data(), n * ch), n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t frame = offset + i;
            if (frame < latency || frame - latency >= count) continue;
            std::copy_n(out_block.begin() + static_cast<std::ptrdiff_t>(i * ch), ch,
                        out.begin() + static_cast<std::ptrdiff_t>((frame - latency) * ch));
        }
    }
    return out;
}

}  // namespace varelune::processing::shift
