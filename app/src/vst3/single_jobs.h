#pragma once
// The jobs that run "Nectar 4" alone in the helper on a stored render: a whole render through it
// (vst3_audio) and its own editor with live playback (vst3_edit). One job runs at a time, and the
// last finished render is kept for a repeated request.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "state/audio_state.h"
#include "vst3/platform.h"
#include "vst3/vst_state.h"

namespace varelune::vst3 {

inline constexpr std::string_view NECTAR_BUNDLE = "Nectar 4.vst3";
inline constexpr std::uint64_t MAX_VOCAL_BYTES = 268'435'456;
inline constexpr double MAX_POSITION = 600.0;

inline constexpr std::string_view NO_SETTINGS = "Choose Nectar settings first.";
inline constexpr std::string_view NOT_INSTALLED = "Nectar 4 VST3 is not installed. Install it or bypass Nectar in Mix.";
inline constexpr std::string_view HOST_STOPPED =
    "The Nectar host stopped unexpectedly. Reopen Nectar to try again. Your source audio and applied settings are "
    "unchanged.";
inline constexpr std::string_view TIMED_OUT = "Nectar timed out. Your source audio is unchanged.";
inline constexpr std::string_view TOO_LARGE = "Processed vocal exceeds the supported size.";
inline constexpr std::string_view INCOMPATIBLE = "Nectar returned an incompatible vocal render.";
inline constexpr std::string_view INVALID_AUDIO = "Nectar returned invalid audio.";
inline constexpr std::string_view BAD_POSITION = "Invalid preview position.";

struct Request {
    std::string render_id;
    std::optional<std::string> plugin_state;
    std::optional<double> position;
    std::optional<bool> autoplay;
};

// "Nectar 4.vst3" in the first plug-in folder that holds it as a folder.
std::optional<std::filesystem::path> nectar_bundle();

// The sentence of a helper that exited with an error status, from the text of "host.log".
std::string failure_sentence(std::string_view log);

// The position as the helper reads it: the shortest plain decimal that reads back the same.
std::string position_text(double seconds);

// A job folder holding "input.wav" and, with a state, "state.json".
AppResult<JobFolder> prepare(Platform& platform, const state::AudioState& audio, const Request& request);

// Runs the helper on a prepared folder: true when it finished, false when the user cancelled the
// editor (mode "edit" only).
AppResult<bool> run(VstState& vst, std::string_view mode, const std::filesystem::path& job, double position,
                    bool autoplay);

AppResult<std::vector<std::uint8_t>> render_audio(VstState& vst, const state::AudioState& audio,
                                                  const Request& request);
// The applied state text, or none when the user cancelled.
AppResult<std::optional<std::string>> edit(VstState& vst, const state::AudioState& audio, const Request& request);

}  // namespace varelune::vst3

namespace varelune::models::fields {

template <>
struct Record<vst3::Request> {
    static constexpr std::string_view name = "Request";
    static constexpr auto fields = std::tuple{
        field("renderId", &vst3::Request::render_id),
        field("pluginState", &vst3::Request::plugin_state),
        field("position", &vst3::Request::position),
        field("autoplay", &vst3::Request::autoplay),
    };
};

}  // namespace varelune::models::fields
