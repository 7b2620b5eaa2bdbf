#pragma once
// The work of the two harmony commands, run on the blocking pool under the owning state's harmony
// gate, without the busy flag. HarmonyJob renders a voice made from the lead or a singer,
// answered from the disk cache when it can, else rendered with that voice's previous render
// state; ImportedJob moves an imported voice's notes onto the chords. Neither can be cancelled:
// their cancel flag is one that nothing sets.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/harmony.h"
#include "models/recording.h"
#include "processing/core/parallel.h"
#include "state/audio_state.h"

namespace varelune::harmony_render {

inline constexpr std::string_view RENDER = "render_harmony";
inline constexpr std::string_view IMPORTED = "render_imported_harmony";

inline constexpr std::size_t MAX_VOICE_KEY_BYTES = 400;
inline constexpr std::string_view EXPECTED_AUDIO = "Expected the harmony's audio.";
inline constexpr std::string_view INCOMPLETE_REQUEST = "The harmony request is incomplete.";
inline constexpr std::string_view INVALID_REQUEST = "The harmony request is not valid.";

// Where the jobs' diagnostic lines go, each one whole with its newline; the shell hands in one
// that writes standard error.
using Diagnostics = std::function<void(std::string_view line)>;

// render_harmony's work. `stats` receives the stats record's JSON once the voice is ready;
// `folder` is the disk cache's folder, none to run without it.
struct HarmonyJob {
    state::AnalysisSource source;
    models::HarmonyRenderRequest request;
    std::optional<std::filesystem::path> folder;
    std::function<void(std::string json)> stats;
    Diagnostics diagnostics;
    processing::core::Parallel parallel;

    AppResult<std::vector<std::uint8_t>> operator()() const;
};

// render_imported_harmony's work: `audio` is the voice's encoded file.
struct ImportedJob {
    state::AudioState owner;
    std::shared_ptr<const models::PitchAnalysis> lead;
    models::ImportedHarmonyRequest request;
    std::vector<std::uint8_t> audio;

    AppResult<std::vector<std::uint8_t>> operator()();
};

// The JSON and the audio of a render_imported_harmony body: a little-endian u32 length and the
// JSON, then another and the audio.
struct ImportedFrame {
    std::span<const std::uint8_t> json;
    std::span<const std::uint8_t> audio;
};
AppResult<ImportedFrame> read_imported_frame(std::span<const std::uint8_t> body);

// The request inside a frame, with its voice key present and within MAX_VOICE_KEY_BYTES.
AppResult<models::ImportedHarmonyRequest> read_imported_request(std::span<const std::uint8_t> json);

// The error of render_imported_harmony with one of the texts above.
AppError imported_error(std::string_view message);

}  // namespace varelune::harmony_render
