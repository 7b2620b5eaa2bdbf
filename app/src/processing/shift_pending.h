#pragma once
// Stand-ins for records that land with the contract and the automation modules; removed when they do.

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varelune::models {

struct AudioMetadata {
    std::string asset_id;
    std::string file_name;
    double duration_seconds = 0.0;
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channels = 0;
    std::uint16_t bit_depth = 0;
};

struct PitchFrame {
    double time_seconds = 0.0;
    std::optional<double> frequency_hz;
    double confidence = 0.0;
};

struct SungNote {
    std::string id;
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    double measured_midi = 0.0;
    std::optional<std::uint8_t> suggested_midi;
    double confidence = 0.0;
};

struct PitchAnalysis {
    std::string analysis_id;
    std::string asset_id;
    std::vector<PitchFrame> frames;
    std::vector<SungNote> notes;
};

struct AudioAsset {
    AudioMetadata metadata;
    std::vector<float> samples;
    std::vector<std::uint8_t> bytes;
    std::vector<double> mono;
};

struct ProcessingStats {
    std::uint64_t sections = 0;
    std::uint64_t reused_sections = 0;
    double processed_seconds = 0.0;
};

}  // namespace varelune::models

namespace varelune::processing::tuning {

inline constexpr double CONTROL_SECONDS = 0.005;

struct Control {
    double shift = 0.0;
    double wet = 0.0;
    double hz = 0.0;
    bool operator==(const Control&) const = default;
};

inline Control at(std::span<const Control> automation, double seconds) {
    if (seconds < 0.0) return {};
    const double pos = seconds / CONTROL_SECONDS;
    const double fl = std::floor(pos);
    const double f = pos - fl;
    const auto i = static_cast<std::size_t>(fl);
    const Control a = i < automation.size() ? automation[i] : Control{};
    const Control b = i + 1 < automation.size() ? automation[i + 1] : Control{};
    return {a.shift + (b.shift - a.shift) * f, a.wet + (b.wet - a.wet) * f, a.hz > 0.0 ? a.hz : b.hz};
}

}  // namespace varelune::processing::tuning
