#include "processing/shift/stretcher_driver.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "processing/codec/decode.h"
#include "processing/core/units.h"
#include "processing/shift/stretcher.h"

namespace varelune::processing::shift {

namespace {

// The stretcher's fixed delays at one rate and channel count, and the automation block.
struct Latency {
    std::uint32_t sample_rate = 0;
    std::size_t channels = 0;
    std::size_t input = 0;  // input frame entering to the library working on it
    std::size_t total = 0;  // output behind input
};

// 160 ms windows every 20 ms: quick syllables smear less than with longer windows, and pitch and
// formants stay more accurate than with shorter ones. A fixed seed keeps every render of the same
// input bit-identical, which the caches and undo rely on.
Handle make_stretcher(std::uint32_t sample_rate, std::size_t channels) {
    const double sr = sample_rate;
    const auto block_length = static_cast<std::size_t>(std::floor(sr * 0.16));
    const auto interval = static_cast<std::size_t>(std::floor(sr * 0.02));
    return shift::create(sample_rate, channels, block_length, interval, 0);
}

// Making a stretcher costs far more than the question, and a render plans many cells: the answer
// is kept per rate and channel count (a handful in a process).
Latency latency_of(std::uint32_t sample_rate, std::size_t channels) {
    static std::mutex lock;
    static std::vector<Latency> known;
    const std::lock_guard held(lock);
    for (const Latency& l : known) {
        if (l.sample_rate == sample_rate && l.channels == channels) return l;
    }
    Latency l{sample_rate, channels, 0, 0};
    if (Handle s = make_stretcher(sample_rate, channels)) {
        l.input = shift::input_latency(*s);
        l.total = l.input + shift::output_latency(*s);
    }
    known.push_back(l);
    return l;
}

std::size_t block_frames(double sr) {
    return std::max<std::size_t>(static_cast<std::size_t>(std::llround(sr * automation::CONTROL_SECONDS)), 1);
}

// Frames fed to the stretcher for the output [start, until) of the span [start, end): the whole
// span and its latency, or whole blocks up to the point where frame `until` - 1 is out. Either way
// the calls are a prefix of those of the whole span.
std::size_t stream_frames(std::size_t count, std::size_t keep, std::size_t latency, std::size_t block) {
    const std::size_t whole = count + latency;
    const std::size_t needed = keep + latency;
    return std::min(whole, (needed + block - 1) / block * block);
}

// The time of a block's centre as the stretcher hears it.
double block_seconds(std::size_t start, std::size_t offset, std::size_t n, std::size_t input_latency, double sr) {
    return (static_cast<double>(start + offset) + static_cast<double>(n) / 2.0 - static_cast<double>(input_latency)) /
           sr;
}

}  // namespace

StretchReads stretch_reads(std::uint32_t sample_rate, std::size_t channels, std::size_t start, std::size_t end,
                           std::size_t until) {
    const double sr = sample_rate;
    const Latency latency = latency_of(sample_rate, channels);
    const std::size_t block = block_frames(sr);
    const std::size_t count = end - start;
    const std::size_t stream = stream_frames(count, until - start, latency.total, block);
    if (stream == 0) return {};
    const std::size_t last = (stream - 1) / block * block;
    return {block_seconds(start, 0, std::min(block, stream), latency.input, sr),
            block_seconds(start, last, stream - last, latency.input, sr), std::min(stream, count)};
}

AppResult<std::vector<float>> render_stretch(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                             std::span<const automation::Control> automation, std::size_t start,
                                             std::size_t end, bool compensate_formants, const core::CancelFlag& cancel) {
    return render_stretch_until(asset, analysis, automation, start, end, end, compensate_formants, cancel);
}

AppResult<std::vector<float>> render_stretch_until(const core::AudioAsset& asset,
                                                   const models::PitchAnalysis& analysis,
                                                   std::span<const automation::Control> automation,
                                                   std::size_t start, std::size_t end, std::size_t until,
                                                   bool compensate_formants, const core::CancelFlag& cancel) {
    const std::uint32_t sr_hz = asset.metadata.sample_rate_hz;
    const double sr = sr_hz;
    const std::size_t ch = asset.metadata.channels;
    const std::size_t count = end - start;
    const std::size_t keep = std::min(until, end) - start;
    std::vector<float> out(keep * ch, 0.0f);
    if (keep == 0 || ch == 0) return out;

    shift::Handle s = make_stretcher(sr_hz, ch);
    if (!s) return AppError::internal("processing");
    shift::set_formant_factor(*s, 1.0, compensate_formants);
    const std::size_t input_latency = shift::input_latency(*s);
    const std::size_t latency = input_latency + shift::output_latency(*s);
    const std::size_t block = block_frames(sr);

    double base = 220.0;
    for (const auto& note : analysis.notes) {
        if (note.confidence >= 0.9) {
            base = core::hz_of(note.measured_midi);
            break;
        }
    }

    std::vector<float> in_block(block * ch);
    std::vector<float> out_block(block * ch);
    const std::size_t stream = stream_frames(count, keep, latency, block);
    for (std::size_t offset = 0; offset < stream; offset += block) {
        if (auto r = core::check_cancel(cancel); !r.ok()) return std::move(r).error();
        const std::size_t n = std::min(block, stream - offset);
        std::fill(in_block.begin(), in_block.end(), 0.0f);
        if (offset < count) {
            const std::size_t take = std::min(n, count - offset);
            std::copy_n(codec::samples_of(asset).begin() + static_cast<std::ptrdiff_t>((start + offset) * ch), take * ch,
                        in_block.begin());
        }
        const automation::Control control = at(automation, block_seconds(start, offset, n, input_latency, sr));
        shift::set_transpose_semitones(*s, static_cast<float>(control.shift));
        // Consonants and gaps keep the last reliable base instead of switching abruptly.
        if (control.hz > 0.0) base += 0.05 * (control.hz - base);
        shift::set_formant_base(*s, static_cast<float>(base / sr));
        shift::process(*s, std::span<const float>(in_block.data(), n * ch), std::span<float>(out_block.data(), n * ch), n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t frame = offset + i;
            if (frame < latency || frame - latency >= keep) continue;
            std::copy_n(out_block.begin() + static_cast<std::ptrdiff_t>(i * ch), ch,
                        out.begin() + static_cast<std::ptrdiff_t>((frame - latency) * ch));
        }
    }
    return out;
}

}  // namespace varelune::processing::shift
