#pragma once
// What intake reports about a recording and what pitch analysis finds in it. Plain data: the
// member order is the key order of compact JSON and the element order of the positional form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varelune::models {

// Spacing of analysis frames; the hop in samples is sampleRateHz * HOP_SECONDS rounded half away
// from zero, so frame times are exact sample positions rather than multiples of 0.02.
inline constexpr double HOP_SECONDS = 0.02;

enum class AudioFormat : std::uint8_t { Wav };

enum class Scale : std::uint8_t { Major, Minor, Chromatic };

// The position is the pitch-class number that chord spans use (C = 0); sharps only.
enum class PitchClass : std::uint8_t { C, CSharp, D, DSharp, E, F, FSharp, G, GSharp, A, ASharp, B };

struct MusicalKey {
    PitchClass tonic = PitchClass::C;
    Scale scale = Scale::Major;

    bool operator==(const MusicalKey&) const = default;
};

struct AudioMetadata {
    std::string asset_id;
    std::string file_name;
    AudioFormat format = AudioFormat::Wav;
    double duration_seconds = 0.0;
    std::uint32_t sample_rate_hz = 0;
    std::uint16_t channels = 0;
    std::uint16_t bit_depth = 0;

    bool operator==(const AudioMetadata&) const = default;
};

struct PitchFrame {
    double time_seconds = 0.0;
    std::optional<double> frequency_hz;  // none where the frame is unvoiced
    double confidence = 0.0;

    bool operator==(const PitchFrame&) const = default;
};

struct SungNote {
    std::string id;
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    double measured_midi = 0.0;
    std::optional<std::uint8_t> suggested_midi;
    double confidence = 0.0;

    bool operator==(const SungNote&) const = default;
};

struct KeyCandidate {
    MusicalKey key;
    double confidence = 0.0;

    bool operator==(const KeyCandidate&) const = default;
};

struct PitchAnalysis {
    std::string analysis_id;
    std::string asset_id;
    std::vector<PitchFrame> frames;
    std::vector<SungNote> notes;
    std::vector<KeyCandidate> key_candidates;
    std::vector<std::string> warnings;

    bool operator==(const PitchAnalysis&) const = default;
};

}  // namespace varelune::models
