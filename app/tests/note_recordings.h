#pragma once
// Short takes with known notes for the note preview and timing tests: generated tones, one per
// note, with the analysis that names them, and the preview reply's layout.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render_fixtures.h"
#include "state/audio_state.h"
#include "synthetic_analysis.h"
#include "timing_signals.h"

namespace varelune::note_recordings {

inline constexpr std::uint32_t RATE = 44100;

struct Recording {
    std::shared_ptr<const state::AudioAsset> asset;
    std::shared_ptr<const models::PitchAnalysis> analysis;
};

// `seconds` (3 s unless told) of silence with a tone per note, alternately A3 and B3; the notes
// are named "<analysis id>-n0", "-n1" and so on.
inline Recording recording(const std::string& asset_id, const std::string& analysis_id,
                           const std::vector<std::pair<double, double>>& spans, double level = 0.5,
                           double seconds = 3.0) {
    std::vector<test_signals::Tone> tones;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        tones.push_back({spans[i].first, spans[i].second, i % 2 ? 246.94 : 220.0, level});
    }
    auto asset = std::make_shared<state::AudioAsset>();
    asset->samples = test_signals::tones(RATE, 1, seconds, tones);
    asset->metadata = {asset_id, "take.wav", models::AudioFormat::Wav, seconds, RATE, 1, 16};
    asset->mono = processing::core::known_mono(std::vector<double>(asset->samples.begin(), asset->samples.end()));
    auto analysis = std::make_shared<models::PitchAnalysis>(synthetic::frames_from(seconds, [spans](double t) {
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (t >= spans[i].first && t < spans[i].second) return std::optional<double>(i % 2 ? 59.0 : 57.0);
        }
        return std::optional<double>();
    }));
    analysis->analysis_id = analysis_id;
    analysis->asset_id = asset_id;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        synthetic::add_note(*analysis, analysis_id + "-n" + std::to_string(i), spans[i].first, spans[i].second);
    }
    return {asset, analysis};
}

// A preview reply: the song time of its first frame (8 bytes, little-endian) and a WAV file.
struct Preview {
    double start = 0.0;  // song time of the first frame
    test::IntWav wav;
};

inline Preview parse(const std::vector<std::uint8_t>& reply) {
    Preview p;
    EXPECT_GE(reply.size(), 8u + 68u);
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | reply[static_cast<std::size_t>(i)];
    std::memcpy(&p.start, &bits, 8);
    p.wav = test::read_int_wav(std::vector<std::uint8_t>(reply.begin() + 8, reply.end()));
    return p;
}

}  // namespace varelune::note_recordings
