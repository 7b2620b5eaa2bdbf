#pragma once
// Render audio: the format of every correction render, note preview and harmony voice. A 68-byte
// extensible WAV header, 24-bit integer PCM, peak-limited so that nothing clips.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error/app_error.h"
#include "processing/core/cancel.h"
#include "processing/core/parallel.h"

namespace varelune::processing::codec {

// The largest render-audio value before limiting.
inline constexpr float PEAK_LIMIT = 0.999f;
inline constexpr std::size_t ENCODE_CANCEL_STRIDE = 16'384;
// How many strides of ENCODE_CANCEL_STRIDE samples `samples` samples make, the last one short.
inline constexpr std::size_t stride_count(std::size_t samples) {
    return (samples + ENCODE_CANCEL_STRIDE - 1) / ENCODE_CANCEL_STRIDE;
}
// The header's length: the data chunk's samples follow it.
inline constexpr std::size_t RENDER_HEADER_BYTES = 68;

// The size of render audio of `samples` samples: header, data and the pad of an odd data chunk.
inline constexpr std::size_t render_audio_size(std::size_t samples) {
    const std::size_t size = RENDER_HEADER_BYTES + samples * 3;
    return size + size % 2;
}

struct RenderAudio {
    std::vector<std::uint8_t> bytes;
    float gain = 1.0f;  // the peak limit applied: 1, or 0.999 / peak
};

// Interleaved samples as render audio: 24-bit extensible WAV, scaled by 0.999 / peak when the
// peak exceeds 0.999. Cancel is tested before every 16,384th sample. The bytes are the same
// whatever runner is given.
// `reuse` is memory to write the bytes into (any content; its capacity is what counts).
AppResult<RenderAudio> encode_render_audio(std::span<const float> samples, std::uint16_t channels,
                                           std::uint32_t sample_rate, const core::CancelFlag& cancel,
                                           const core::Parallel& parallel = {},
                                           std::vector<std::uint8_t> reuse = {});

// A render audio kept from before. Its samples need not be kept: a stride is compared by what it
// encodes to, which is also all that a re-measure of the bytes can see.
struct EncodedBefore {
    std::span<const std::uint8_t> bytes;
    float gain = 1.0f;
    // Set when the memory given to reuse holds a render audio of the same layout that equals
    // `bytes` except in these strides (in order): a stride taken over from `bytes` is then copied
    // only where listed. Null: what that memory holds is not known.
    const std::vector<std::size_t>* reuse_differs = nullptr;
    // Set when the samples differ from those `bytes` was encoded from in these strides at most
    // (one flag per stride, non-zero where they may differ): the others are not encoded again but
    // taken from `bytes`, which they would encode to as long as the gain is the same.
    const std::vector<std::uint8_t>* may_differ = nullptr;
    // Each stride's largest absolute sample, when the caller has them: the peak limit is found
    // from them instead of from every sample.
    std::span<const float> stride_peaks;
};

struct ReEncodedAudio {
    RenderAudio audio;
    // The strides (of ENCODE_CANCEL_STRIDE samples) encoded again, in order; none when
    // `whole`, which means every stride was encoded.
    std::vector<std::size_t> changed;
    bool whole = true;
};

// The same bytes as encode_render_audio, made over `before` where it allows: when the peak
// limit's gain and the layout are unchanged, every stride that may differ (`before.may_differ`)
// is encoded and compared with the earlier bytes, and only the strides that differ are written
// into memory that already holds `before` and listed as changed; every stride is encoded and
// listed otherwise. Cancel is tested
// as in encode_render_audio.
AppResult<ReEncodedAudio> encode_render_audio_over(std::span<const float> samples, std::uint16_t channels,
                                                   std::uint32_t sample_rate, const EncodedBefore& before,
                                                   const core::CancelFlag& cancel, const core::Parallel& parallel = {},
                                                   std::vector<std::uint8_t> reuse = {});

// The largest absolute sample of each stride of ENCODE_CANCEL_STRIDE samples, written into
// `peaks` (one per stride) for the strides flagged in `only` (every stride when null).
void find_stride_peaks(std::span<const float> samples, std::span<float> peaks, const std::vector<std::uint8_t>* only,
                       const core::Parallel& parallel = {});

// One value of render audio: round(x * gain * 2^23) in 32-bit floats, half away from zero,
// clamped to the 24-bit range.
std::int32_t render_value(float x, float gain);

}  // namespace varelune::processing::codec
