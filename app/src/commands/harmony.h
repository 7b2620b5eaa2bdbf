#pragma once
// The harmony commands: render_harmony (a voice made from the lead or a singer, answered from the
// disk cache when it can, else rendered with that voice's previous render state) and
// render_imported_harmony (an imported voice's notes moved onto the chords). Both run on the
// blocking pool under the owning state's harmony gate, without the busy flag, and cannot be
// cancelled.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/router.h"
#include "error/app_error.h"
#include "models/recording.h"
#include "processing/harmony/native_cache.h"

namespace varelune::commands {

inline constexpr std::uint64_t MAX_CACHED_SAMPLE_BYTES = 536'870'912;
inline constexpr std::size_t MAX_KEPT_VOICES = 5;  // besides the one just rendered
inline constexpr std::size_t MAX_VOICE_ANALYSES = 31;  // before one more is added
inline constexpr std::size_t MAX_VOICE_KEY_BYTES = 400;

inline constexpr std::string_view EXPECTED_AUDIO = "Expected the harmony's audio.";
inline constexpr std::string_view INCOMPLETE_REQUEST = "The harmony request is incomplete.";
inline constexpr std::string_view INVALID_REQUEST = "The harmony request is not valid.";

// "analysis id|steps|followChords|rvcInput".
std::string voice_key(std::string_view analysis_id, std::int32_t steps, bool follow_chords, bool rvc_input);

// Keeps `record` under `key`: only the states of this analysis stay, and all of them go when
// there would be more than six or more than 512 MiB of samples. The new state keeps its spare
// render buffer only while that fits in the same 512 MiB too.
void keep_voice(std::map<std::string, processing::harmony::NativeCache>& caches, std::string_view analysis_id,
                const std::string& key, processing::harmony::NativeCache record);

// Stores an imported voice's analysis under its key, emptying the map first when it already
// holds more than 31 (so it never holds more than 32).
void remember_voice_analysis(std::map<std::string, std::shared_ptr<const models::PitchAnalysis>>& analyses,
                             const std::string& voice_key, std::shared_ptr<const models::PitchAnalysis> analysis);

// The JSON and the audio of a render_imported_harmony body.
struct ImportedFrame {
    std::span<const std::uint8_t> json;
    std::span<const std::uint8_t> audio;
};
AppResult<ImportedFrame> read_imported_frame(std::span<const std::uint8_t> body);

void bind_harmony(Router& router);

}  // namespace varelune::commands
