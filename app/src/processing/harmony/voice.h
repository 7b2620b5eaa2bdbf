#pragma once
// One harmony voice made from a recording: every note keeps the lead's corrected pitch curve,
// moved by that note's interval, rendered from the source recording with its formants kept in
// reusable stretcher cells, then held and sustained, then given the lead's timing, length and
// volume edits. The returned record lets the next render of the same voice reuse whatever did
// not change; the same inputs always give the same bytes.
//
//     auto voice = harmony::render_cached(asset, analysis, request, prepared, false, cancel, previous);
//     // voice->bytes is the WAV; keep voice->cache and pass it as `previous` next time.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/harmony.h"
#include "models/recording.h"
#include "models/render.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"
#include "processing/core/parallel.h"
#include "processing/harmony/native_cache.h"

namespace varelune::processing::harmony {

inline constexpr std::string_view NOT_THIS_RECORDING = "The analysis does not belong to the loaded recording.";
inline constexpr std::string_view BAD_STEPS = "Choose a harmony interval up to two octaves away.";
// Backing voices keep a little vibrato without chasing the lead's wide oscillation.
inline constexpr double STEADY_REDUCTION = 0.65;
inline constexpr double STEADY_LIMIT_CENTS = 25.0;

struct VoiceRender {
    std::vector<std::uint8_t> bytes;
    NativeCache cache;
    models::ProcessingStats stats;
};

// A copy of `settings` whose global and per-note vibrato controls reduce at least 65 % and
// limit to 25 cents at most.
models::TuningSettings steady_settings(const models::TuningSettings& settings);

// 24-bit render audio (scaled by 0.999 / peak above 0.999), and the unscaled 32-bit float form
// for voice conversion. A writer failure is "internal" for render_harmony. The 24-bit form's
// strides run as pieces of `parallel`, with the same bytes on any runner, into `reuse` when its
// capacity is enough (see codec::encode_render_audio).
AppResult<std::vector<std::uint8_t>> encode(std::span<const float> samples, std::uint16_t channels,
                                            std::uint32_t sample_rate, const core::Parallel& parallel = {},
                                            std::vector<std::uint8_t> reuse = {});
AppResult<std::vector<std::uint8_t>> encode_float(std::span<const float> samples, std::uint16_t channels,
                                                  std::uint32_t sample_rate);

// `prepared` is the caller's prepared analysis of `analysis`; `previous` (may be null) the last
// record of the same voice, only read but for its spare buffer, which this render takes. The cells
// of all sections run as pieces of `parallel`; the bytes are the same on any runner.
AppResult<VoiceRender> render_cached(const core::AudioAsset& asset, const models::PitchAnalysis& analysis,
                                     const models::HarmonyRequest& request,
                                     const std::shared_ptr<const automation::PreparedAnalysis>& prepared,
                                     bool unscaled, const core::CancelFlag& cancel, const NativeCache* previous,
                                     const core::Parallel& parallel = {});

}  // namespace varelune::processing::harmony
