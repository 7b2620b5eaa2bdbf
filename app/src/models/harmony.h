#pragma once
// The two harmony requests: a voice made from the lead, and an imported voice moved onto chords.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"

namespace varelune::models {

// The largest number of scale steps a harmony voice may sit from the lead, either way.
inline constexpr std::int32_t MAX_STEPS = 14;

// Pitch classes are numbers with C = 0, as the position of PitchClass.
struct ChordSpan {
    double start = 0.0;
    double end = 0.0;
    std::uint8_t root = 0;
    std::vector<std::uint8_t> tones;

    bool operator==(const ChordSpan&) const = default;
};

struct NoteSemitones {
    std::string note_id;
    std::int32_t semitones = 0;

    bool operator==(const NoteSemitones&) const = default;
};

struct HarmonyRequest {
    std::string analysis_id;
    TuningSettings settings;
    std::optional<MusicalKey> key;
    std::int32_t steps = 0;
    std::vector<NoteSemitones> note_semitones;
    std::vector<ChordSpan> chords;
    bool follow_chords = false;
    std::vector<std::string> chord_notes;
    std::vector<std::string> hold_notes;

    bool operator==(const HarmonyRequest&) const = default;
};

// The argument of render_harmony: the harmony request's keys flattened beside "rvcInput".
struct HarmonyRenderRequest {
    HarmonyRequest request;
    bool rvc_input = false;

    bool operator==(const HarmonyRenderRequest&) const = default;
};

// Read only, from the JSON part of the render_imported_harmony body.
struct ImportedHarmonyRequest {
    std::string analysis_id;
    TuningSettings settings;
    std::string voice_key;
    std::vector<ChordSpan> chords;
    std::vector<std::string> chord_notes;

    bool operator==(const ImportedHarmonyRequest&) const = default;
};

}  // namespace varelune::models
