#pragma once
// The result of a correction render and the per-note levels of the source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"

namespace varelune::models {

// Version of the per-note gain envelope baked into every new render; a stored render without
// the version predates it and stands for version 1.
inline constexpr std::uint32_t ENVELOPE_VERSION = 2;

struct ProcessingStats {
    std::uint64_t sections = 0;
    std::uint64_t reused_sections = 0;
    double processed_seconds = 0.0;

    bool operator==(const ProcessingStats&) const = default;
};

// One stretch of source audio placed at another time; it moves by target - source seconds.
struct TimingMove {
    double source_start_seconds = 0.0;
    double source_end_seconds = 0.0;
    double source_seconds = 0.0;
    double target_seconds = 0.0;

    bool operator==(const TimingMove&) const = default;
};

struct CorrectedAudio {
    std::optional<ProcessingStats> processing;
    std::optional<std::uint32_t> note_gain_envelope_version;
    std::vector<PitchFrame> pitch_frames;
    std::vector<TimingMove> timing_moves;
    std::uint64_t corrected_notes = 0;
    double peak_gain_db = 0.0;
    std::vector<std::string> warnings;
    std::string render_id;
    std::string asset_id;
    double duration_seconds = 0.0;

    bool operator==(const CorrectedAudio&) const = default;
};

// Written only: the reply of note_levels. None where the level is digital silence.
struct NoteLevel {
    std::string note_id;
    std::optional<double> rms_dbfs;
    std::optional<double> peak_dbfs;

    bool operator==(const NoteLevel&) const = default;
};

}  // namespace varelune::models
