#include "processing/codec/render_audio.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "processing/codec/wav.h"
#include "processing/core/large_buffer.h"

namespace varelune::processing::codec {

namespace {

constexpr const char* RENDER_OPERATION = "tune_audio";
constexpr float SCALE_24 = 8'388'608.0f;
constexpr std::int32_t MIN_24 = -8'388'608;
constexpr std::int32_t MAX_24 = 8'388'607;

}  // namespace

std::int32_t render_value(float x, float gain) {
    // std::round (half away from zero) and the clamp, without the library call: every render
    // encodes tens of millions of these. Below 2^23 a float's fraction is exact, so truncating
    // and stepping once when it is a half or more gives exactly the rounded value; the two
    // bounds are where the rounded value leaves the 24-bit range (-2^23 - 0.5 is no float, so
    // its first float, -2^23, is the bound; NaN fails it too).
    const float scaled = x * gain * SCALE_24;
    if (!(scaled >= static_cast<float>(MIN_24))) return MIN_24;
    if (scaled >= static_cast<float>(MAX_24) + 0.5f) return MAX_24;
    const auto whole = static_cast<std::int32_t>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return whole + static_cast<std::int32_t>(fraction >= 0.5f) - static_cast<std::int32_t>(fraction <= -0.5f);
}

namespace {

float gain_of_peak(float peak) { return peak > PEAK_LIMIT ? PEAK_LIMIT / peak : 1.0f; }

float largest(std::span<const float> samples) {
    float peak = 0.0f;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    return peak;
}

float peak_gain(std::span<const float> samples) { return gain_of_peak(largest(samples)); }

// The gain from the strides' own peaks when there is one for every stride; the maximum is the
// same float whichever way the samples are grouped.
float peak_gain(std::span<const float> samples, std::span<const float> stride_peaks) {
    const std::size_t strides = stride_count(samples.size());
    if (stride_peaks.size() != strides) return peak_gain(samples);
    float peak = 0.0f;
    for (float p : stride_peaks) peak = std::max(peak, p);
    return gain_of_peak(peak);
}

void encode_range(std::span<const float> samples, std::size_t first, std::size_t last, float gain, std::uint8_t* to) {
    for (std::size_t i = first; i < last; ++i, to += 3) {
        const auto v = static_cast<std::uint32_t>(render_value(samples[i], gain));
        to[0] = static_cast<std::uint8_t>(v);
        to[1] = static_cast<std::uint8_t>(v >> 8);
        to[2] = static_cast<std::uint8_t>(v >> 16);
    }
}

// Encodes every stride; with `before`, a stride that encodes to the bytes `before` has is copied
// from there (only where `reuse` does not hold them already) and `changed[k]` is set for each
// stride that differs.
AppResult<RenderAudio> encode(std::span<const float> samples, std::uint16_t channels, std::uint32_t sample_rate,
                              float gain, const EncodedBefore* before, std::vector<std::uint8_t>* changed,
                              const core::CancelFlag& cancel, const core::Parallel& parallel,
                              std::vector<std::uint8_t> reuse) {
    RenderAudio out;
    out.gain = gain;
    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    auto bytes = start({channels, sample_rate, 24, SampleKind::Integer, true}, frames);
    if (!bytes.ok()) return AppError::internal(RENDER_OPERATION);
    const std::size_t header = bytes->size();
    const std::size_t size = header + samples.size() * 3;
    // Written in place rather than appended byte by byte: a long render is tens of millions of
    // samples. Each stride of samples is one independent piece (its pages first touched by the
    // thread that writes it, unless memory kept from an earlier render is given: every byte is
    // written below, so what it held does not matter).
    const std::size_t pieces = stride_count(samples.size());
    // The strides `reuse` already holds as `before` has them: no copy needed there.
    std::vector<std::uint8_t> held;
    if (before != nullptr && before->reuse_differs != nullptr && reuse.size() == before->bytes.size() &&
        before->bytes.size() >= size) {
        held.assign(pieces, 1);
        for (const std::size_t k : *before->reuse_differs) {
            if (k < pieces) held[k] = 0;
        }
    }
    if (reuse.capacity() >= size + size % 2) {
        out.bytes = std::move(reuse);
        out.bytes.resize(size);
        std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
    } else {
        held.clear();
        out.bytes = std::move(bytes).value();
        core::reserve_large(out.bytes, size + size % 2);
        out.bytes.resize(size);
    }
    if (changed != nullptr) changed->assign(pieces, 0);
    std::atomic<bool> cancelled{false};
    const auto piece = [&](std::size_t k) {
        if (cancelled.load() || !core::check_cancel(cancel).ok()) {
            cancelled.store(true);
            return;
        }
        const std::size_t first = k * ENCODE_CANCEL_STRIDE;
        const std::size_t last = std::min(first + ENCODE_CANCEL_STRIDE, samples.size());
        std::uint8_t* to = out.bytes.data() + header + first * 3;
        if (before == nullptr) {
            encode_range(samples, first, last, gain, to);
            return;
        }
        const std::size_t length = (last - first) * 3;
        const std::uint8_t* was = before->bytes.data() + header + first * 3;
        if (before->may_differ != nullptr && (*before->may_differ)[k] == 0) {
            // The same samples as before, at the same gain: the same bytes.
            if (held.empty() || held[k] == 0) std::memcpy(to, was, length);
            return;
        }
        // Encoded aside and compared, so that memory holding these bytes already is not written.
        std::array<std::uint8_t, ENCODE_CANCEL_STRIDE * 3> stride;
        encode_range(samples, first, last, gain, stride.data());
        const bool same = std::memcmp(stride.data(), was, length) == 0;
        if (!same && changed != nullptr) (*changed)[k] = 1;
        if (same && !held.empty() && held[k] != 0) return;
        std::memcpy(to, stride.data(), length);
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

}  // namespace

AppResult<RenderAudio> encode_render_audio(std::span<const float> samples, std::uint16_t channels,
                                           std::uint32_t sample_rate, const core::CancelFlag& cancel,
                                           const core::Parallel& parallel, std::vector<std::uint8_t> reuse) {
    return encode(samples, channels, sample_rate, peak_gain(samples), nullptr, nullptr, cancel, parallel,
                  std::move(reuse));
}

AppResult<ReEncodedAudio> encode_render_audio_over(std::span<const float> samples, std::uint16_t channels,
                                                   std::uint32_t sample_rate, const EncodedBefore& before,
                                                   const core::CancelFlag& cancel, const core::Parallel& parallel,
                                                   std::vector<std::uint8_t> reuse) {
    ReEncodedAudio out;
    const float gain = peak_gain(samples, before.stride_peaks);
    // The header depends on the layout only, so equal sizes and an equal first part mean the
    // same layout.
    const std::size_t frames = channels == 0 ? 0 : samples.size() / channels;
    auto header = start({channels, sample_rate, 24, SampleKind::Integer, true}, frames);
    if (!header.ok()) return AppError::internal(RENDER_OPERATION);
    const std::size_t data = samples.size() * 3;
    const bool same_layout = before.bytes.size() == header->size() + data + data % 2 &&
                             std::equal(header->begin(), header->end(), before.bytes.begin());
    const std::size_t strides = stride_count(samples.size());
    out.whole = !(same_layout && before.gain == gain);
    EncodedBefore over = before;
    if (over.may_differ != nullptr && over.may_differ->size() != strides) over.may_differ = nullptr;
    std::vector<std::uint8_t> changed;
    auto encoded = encode(samples, channels, sample_rate, gain, out.whole ? nullptr : &over,
                          out.whole ? nullptr : &changed, cancel, parallel, std::move(reuse));
    if (!encoded.ok()) return std::move(encoded).error();
    out.audio = std::move(encoded).value();
    for (std::size_t k = 0; k < changed.size(); ++k) {
        if (changed[k] != 0) out.changed.push_back(k);
    }
    return out;
}

void find_stride_peaks(std::span<const float> samples, std::span<float> peaks, const std::vector<std::uint8_t>* only,
                       const core::Parallel& parallel) {
    const std::size_t strides = std::min(peaks.size(), stride_count(samples.size()));
    const auto piece = [&](std::size_t k) {
        if (only != nullptr && (k >= only->size() || (*only)[k] == 0)) return;
        const std::size_t first = k * ENCODE_CANCEL_STRIDE;
        peaks[k] = largest(samples.subspan(first, std::min(ENCODE_CANCEL_STRIDE, samples.size() - first)));
    };
    if (parallel && strides > 1) {
        parallel(strides, piece);
    } else {
        for (std::size_t k = 0; k < strides; ++k) piece(k);
    }
}

}  // namespace varelune::processing::codec
