#include "processing/codec/render_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "processing/codec/wav.h"

namespace varelune::processing::codec {

namespace {

constexpr const char* OPERATION = "tune_audio";
constexpr float SCALE_24 = 8'388'608.0f;
constexpr std::int32_t MIN_24 = -8'388'608;
constexpr std::int32_t MAX_24 = 8'388'607;

}  // namespace

std::int32_t render_value(float x, float gain) {
    const float scaled = std::round(x * gain * SCALE_24);
    if (!(scaled >= static_cast<float>(MIN_24))) return MIN_24;
    if (scaled > static_cast<float>(MAX_24)) return MAX_24;
    return static_cast<std::int32_t>(scaled);
}

AppResult<RenderAudio> encode_render_audio(std::span<const float> samples, std::uint16_t channels,
                                           std::uint32_t sample_rate, const core::CancelFlag& cancel,
                                           const core::Parallel& parallel) {
    RenderAudio out;
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    if (peak > PEAK_LIMIT) out.gain = PEAK_LIMIT / peak;

    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    auto bytes = start({channels, sample_rate, 24, SampleKind::Integer, true}, frames);
    if (!bytes.ok()) return AppError::internal(OPERATION);
    out.bytes = std::move(bytes).value();
    const std::size_t header = out.bytes.size();
    // Written in place rather than appended byte by byte: a long render is tens of millions of
    // samples. Each stride of samples is one independent piece.
    out.bytes.resize(header + samples.size() * 3);
    const std::size_t pieces = (samples.size() + ENCODE_CANCEL_STRIDE - 1) / ENCODE_CANCEL_STRIDE;
    std::atomic<bool> cancelled{false};
    const auto piece = [&](std::size_t k) {
        if (cancelled.load() || !core::check_cancel(cancel).ok()) {
            cancelled.store(true);
            return;
        }
        const std::size_t first = k * ENCODE_CANCEL_STRIDE;
        const std::size_t last = std::min(first + ENCODE_CANCEL_STRIDE, samples.size());
        std::uint8_t* to = out.bytes.data() + header + first * 3;
        for (std::size_t i = first; i < last; ++i, to += 3) {
            const auto v = static_cast<std::uint32_t>(render_value(samples[i], out.gain));
            to[0] = static_cast<std::uint8_t>(v);
            to[1] = static_cast<std::uint8_t>(v >> 8);
            to[2] = static_cast<std::uint8_t>(v >> 16);
        }
    };
    if (parallel && pieces > 1) {
        parallel(pieces, piece);
    } else {
        for (std::size_t k = 0; k < pieces && !cancelled.load(); ++k) piece(k);
    }
    if (cancelled.load() || samples.empty()) {
        if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    }
    finish(out.bytes);
    return out;
}

}  // namespace varelune::processing::codec
