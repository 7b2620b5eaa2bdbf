#pragma once
// The session file: one file holding a whole project. An 8-byte magic, a table of section lengths
// (all integers unsigned 64-bit little-endian) and the sections back to back: the compact JSON
// manifest, the lead recording, the lead render, the backing track, the imported harmony files,
// then each additional singer's recording and render.
//
//   "VOXSES01"                 lengths[4]        manifest, lead, render, backing
//   "VOXSES02" or "VOXSES03"   N, lengths[N]     ... then harmony files, then singers in pairs
//
// The writer publishes through a temporary file and one rename and never replaces anything but
// an earlier session; the reader checks the container, the manifest and the WAV headers before
// anything is decoded (the decoding itself is sessions/open.h).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/session.h"
#include "processing/core/audio.h"
#include "processing/core/parallel.h"

namespace varelune::sessions {

inline constexpr std::string_view OPERATION = "session";
inline constexpr std::string_view IO_MESSAGE =
    "Could not read or save the session. Check the location, permissions and free space.";

inline constexpr std::string_view MAGIC_LEAD = "VOXSES01";
inline constexpr std::string_view MAGIC_HARMONY = "VOXSES02";
inline constexpr std::string_view MAGIC_VOCALS = "VOXSES03";

inline constexpr std::uint64_t SECTION_LIMIT = 134'217'728;
// The manifest carries every vocal's pitch frames twice (analysis and render), about 8 KB a second
// of singing: ten minutes of sixteen vocals take some 80 MB, so it gets a section's room.
inline constexpr std::uint64_t MANIFEST_LIMIT = SECTION_LIMIT;
inline constexpr std::uint64_t MIN_SECTIONS = 5;
inline constexpr std::uint64_t MAX_SECTIONS = 42;
// Magic, count, 42 lengths, the largest manifest and 41 of the largest sections.
inline constexpr std::uint64_t MAX_FILE = 8 + 8 + MAX_SECTIONS * 8 + MANIFEST_LIMIT + 41 * SECTION_LIMIT;
static_assert(MAX_FILE == 5'637'144'928);

// The writer's refusals.
inline constexpr std::string_view VOCALS_UNSAVED = "The additional vocal tracks could not be saved.";
inline constexpr std::string_view HARMONY_UNSAVED = "The imported harmony audio could not be saved.";
inline constexpr std::string_view NAME_MESSAGE = "Choose a session filename ending in .vlsession.";
inline constexpr std::string_view SIZE_MESSAGE = "This session exceeds the supported size.";
inline constexpr std::string_view LINK_MESSAGE = "Choose a regular session file, not a link or folder.";
inline constexpr std::string_view FOREIGN_MESSAGE = "That file is not a Varelune session and will not be overwritten.";
inline constexpr std::string_view FOLDER_MESSAGE = "Choose a folder.";
// The reader's refusals.
inline constexpr std::string_view NOT_SESSION = "This is not a supported session file.";
inline constexpr std::string_view UNKNOWN_VERSION = "Not a supported Varelune session version.";
inline constexpr std::string_view DAMAGED = "The session is incomplete or damaged.";
inline constexpr std::string_view TOO_LARGE = "Session data is too large.";
inline constexpr std::string_view MANIFEST_DAMAGED = "The session details are damaged or unsupported.";
inline constexpr std::string_view NEWER_VERSION = "This session needs a different version of Varelune.";
inline constexpr std::string_view VOCALS_INVALID = "The additional vocal tracks are invalid.";
inline constexpr std::string_view HARMONY_DAMAGED = "The imported harmony audio in this session is incomplete or damaged.";

// The one error of every file-system failure, JSON encoding failure and broken state lock met by
// the session operations.
AppError io_error();
// A validation refusal of the session operations.
AppError refusal(std::string_view message);

// One singer's two sections.
struct VocalSections {
    std::span<const std::uint8_t> recording;
    std::span<const std::uint8_t> render;  // empty: no render
};

// Writes the session to `path` (absolute, ".vlsession" in any case) or fails and leaves the
// destination as it was and no temporary file behind. Takes no lock: every buffer is the
// caller's, streamed from where it lies.
AppResult<void> write_bundle_with_vocals(std::string_view path, const models::Manifest& manifest,
                                         std::span<const std::uint8_t> recording, std::span<const std::uint8_t> render,
                                         std::span<const std::uint8_t> backing,
                                         std::span<const std::span<const std::uint8_t>> harmony_files,
                                         std::span<const VocalSections> vocals);

// A session file after the container and manifest checks: the parsed manifest and every section
// in its own buffer of exactly its length (section 0, the manifest text, included).
struct Bundle {
    std::string magic;
    models::Manifest manifest;
    std::vector<processing::core::Bytes> sections;
};

// The first phase of opening: reads the whole file at `path` (links followed, any name) and
// checks it; nothing is decoded. Once the manifest has passed its checks and the recordings' and
// renders' WAV headers theirs (sessions/wav_sections.h), the other sections are read side by side
// on `parallel` when one is given.
AppResult<Bundle> read_container(std::string_view path, const processing::core::Parallel& parallel = {});

}  // namespace varelune::sessions
