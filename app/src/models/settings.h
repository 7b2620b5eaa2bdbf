#pragma once
// The correction request the page sends with every render, level measurement, timing resolution
// and harmony request. Per-note entries name notes of the effective note list (after splits, then
// merges); the renderer checks ranges after a successful read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/recording.h"

namespace varelune::models {

// A split point must lie at least this far inside either end of its note.
inline constexpr double MIN_PART_SECONDS = 0.04;

enum class CorrectionProfile : std::uint8_t { Natural };

enum class NoteOverrideMode : std::uint8_t { Target, Unchanged };

// A per-note pitch decision. `midi` belongs to Target only: an Unchanged override never writes it
// and compares equal whatever it holds.
struct NoteOverride {
    NoteOverrideMode mode = NoteOverrideMode::Unchanged;
    std::string note_id;
    std::uint8_t midi = 0;

    static NoteOverride target(std::string note_id, std::uint8_t midi) {
        return NoteOverride{NoteOverrideMode::Target, std::move(note_id), midi};
    }
    static NoteOverride unchanged(std::string note_id) {
        return NoteOverride{NoteOverrideMode::Unchanged, std::move(note_id), 0};
    }
    bool operator==(const NoteOverride& other) const {
        return mode == other.mode && note_id == other.note_id &&
               (mode == NoteOverrideMode::Unchanged || midi == other.midi);
    }
};

struct NoteGain {
    std::string note_id;
    double gain_db = 0.0;

    bool operator==(const NoteGain&) const = default;
};

struct NoteCorrection {
    std::string note_id;
    double amount = 0.0;

    bool operator==(const NoteCorrection&) const = default;
};

struct NoteLength {
    std::string note_id;
    double duration_seconds = 0.0;

    bool operator==(const NoteLength&) const = default;
};

struct NoteTiming {
    std::string note_id;
    double offset_seconds = 0.0;

    bool operator==(const NoteTiming&) const = default;
};

struct NoteAttack {
    std::string note_id;
    double amount = 0.0;
    double shift_cents = 0.0;
    double duration_ms = 0.0;

    bool operator==(const NoteAttack&) const = default;
};

struct NoteSplit {
    std::string note_id;
    double at_seconds = 0.0;

    bool operator==(const NoteSplit&) const = default;
};

struct NoteMerge {
    std::array<std::string, 2> note_ids;  // first and second neighbour, in that order

    bool operator==(const NoteMerge&) const = default;
};

struct QuantizationSettings {
    bool enabled = false;
    double bpm = 0.0;
    double phase_seconds = 0.0;
    std::uint8_t subdivision = 1;
    double strength = 0.0;

    bool operator==(const QuantizationSettings&) const = default;
};

struct VibratoControl {
    double reduction = 0.0;
    std::optional<double> limit_cents;

    bool operator==(const VibratoControl&) const = default;
};

struct NoteVibrato {
    std::string note_id;
    double reduction = 0.0;
    std::optional<double> limit_cents;

    bool operator==(const NoteVibrato&) const = default;
};

struct TuningSettings {
    std::vector<NoteGain> note_gain;
    std::vector<NoteCorrection> note_correction;
    std::vector<NoteLength> note_lengths;
    std::vector<NoteTiming> note_timing;
    // Present (even with reduction 0) means the vibrato share comes from these controls rather
    // than from vibrato_amount and preserve_vibrato.
    std::optional<VibratoControl> vibrato;
    std::vector<NoteVibrato> note_vibrato;
    std::vector<NoteAttack> note_attacks;
    std::vector<NoteSplit> note_splits;
    std::vector<NoteMerge> note_merges;
    std::optional<QuantizationSettings> quantization;
    CorrectionProfile profile = CorrectionProfile::Natural;
    bool preserve_formants = false;
    bool preserve_vibrato = false;
    std::optional<double> vibrato_amount;
    std::optional<MusicalKey> key_override;
    double correction_amount = 0.0;
    double correction_speed_ms = 0.0;
    std::vector<NoteOverride> note_overrides;

    bool operator==(const TuningSettings&) const = default;
};

}  // namespace varelune::models
