#pragma once
// What every plug-in job shares: finding the helper program, checking a plug-in state text, the
// plug-in folders, the module's two error forms, and running one helper to its end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "processing/codec/wav.h"
#include "vst3/platform.h"

namespace varelune::vst3 {

inline constexpr std::string_view OPERATION = "vst3";
inline constexpr std::string_view HELPER_NAME = "orrinex";
inline constexpr std::size_t MAX_STATE_BYTES = 4'194'304;
inline constexpr std::string_view HELPER_MISSING =
    "The VST3 helper is missing. Rebuild the desktop application together with its plugin helper.";
inline constexpr std::string_view STATE_TOO_LARGE = "Nectar settings exceed the supported size.";
inline constexpr std::string_view STATE_INVALID = "Invalid Nectar settings.";
inline constexpr std::string_view STATE_INCOMPLETE = "Incomplete Nectar settings.";
inline constexpr std::string_view NO_LOG_LINE = "The plugin host stopped unexpectedly.";
inline constexpr std::size_t LOG_LINE_CHARS = 500;

// code io, "Plugin operation failed: " and the failure's text.
AppError io(std::string_view failure);
// code invalid_input with the sentence itself.
AppError fail(std::string_view sentence);

// The helper beside the running program, looked up anew for every job: a regular file or
// "The VST3 helper is missing." and the rebuild advice.
AppResult<std::filesystem::path> helper(Platform& platform);

// A plug-in state text: at most 4 MiB, JSON, with text members "classId", "component" and
// "controller" (others allowed).
AppResult<void> validate(std::string_view text);

// The folders searched for plug-in bundles: those of VARELUNE_VST3_PATH (colon-separated) when it
// is set, else ~/.vst3 (when HOME is set), /usr/lib/vst3 and /usr/local/lib/vst3.
std::vector<std::filesystem::path> plugin_folders();

// At most the first `chars` code points of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t chars);

// Whole-file reads and writes; the error is the system's text.
PlatformResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);
PlatformResult<bool> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
PlatformResult<bool> write_file(const std::filesystem::path& path, std::string_view text);
// The file as text, or empty when it cannot be read.
std::string read_text_or_empty(const std::filesystem::path& path);

// The lines of a helper's log: split at "\n", a "\r" before it dropped; a final line break starts
// no empty line.
std::vector<std::string_view> log_lines(std::string_view log);

// Frames of a WAV: its samples over its channels.
std::uint64_t wav_frames(const processing::codec::Header& header);
// Whether the data chunk the header declares ends within the `size` bytes held.
bool holds_data(const processing::codec::Header& header, std::uint64_t size);
// What a helper must write: stereo 32-bit float at the input's rate and length, every declared
// sample present in a file of `file_size` bytes.
bool is_helper_output(const processing::codec::Header& out, std::uint64_t file_size, std::uint32_t rate,
                      std::uint64_t frames);
// Every sample of a 32-bit float WAV finite.
bool all_finite(std::span<const std::uint8_t> bytes, const processing::codec::Header& header);
// Every 32-bit float in `samples` (little-endian, whole samples only) finite.
bool finite_floats(std::span<const std::uint8_t> samples);

// One helper run: ended (with how) or killed at its time limit.
struct RunEnd {
    bool timed_out = false;
    ChildEnd end;
};
// Polls at once and then every `interval` until the helper ends; once more than `limit` has
// passed since the start it is killed and waited for. The error is the platform's text.
PlatformResult<RunEnd> wait_for(Child& child, std::chrono::milliseconds limit, std::chrono::milliseconds interval);

}  // namespace varelune::vst3
