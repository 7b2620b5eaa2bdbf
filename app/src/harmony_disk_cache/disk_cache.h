#pragma once
// Finished harmony voices on disk, so that a voice asked for again with the same inputs, in this
// run or a later one, is answered without rendering. An entry is a directory named by the
// SHA-256 of a canonical JSON identity of everything the voice depends on (the rendering code
// included); every fault while reading is a silent miss; at most 24 entries and 1 GiB of audio
// are kept, the least recently used going first.
//
//     const auto folder = harmony_disk_cache::folder(folders);  // none: run without the cache
//     std::lock_guard hold(harmony_disk_cache::store_mutex());
//     if (auto hit = harmony_disk_cache::read(*folder, id)) ...   // else render, then write

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "models/harmony.h"
#include "models/recording.h"
#include "platform/platform.h"
#include "processing/core/audio.h"

namespace varelune::harmony_disk_cache {

inline constexpr std::string_view FOLDER_NAME = "native-harmonies-v1";
inline constexpr std::uint64_t MIN_AUDIO_BYTES = 44;
inline constexpr std::uint64_t MAX_AUDIO_BYTES = 524'288'000;
inline constexpr std::size_t MAX_ENTRIES = 24;
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 1'073'741'824;

// What render_harmony reports on its progress channel once the voice is ready.
struct HarmonyRenderStats {
    std::uint64_t sections = 0;
    std::uint64_t reused_sections = 0;
    double processed_seconds = 0.0;
    std::string source_key;
    bool cache_hit = false;

    bool operator==(const HarmonyRenderStats&) const = default;
};

// Compact JSON, keys in the table's order (below).
std::string stats_json(const HarmonyRenderStats& stats);

struct Identity {
    std::string key;     // the entry's name
    std::string source;  // SHA-256 of the recording's file bytes
};

struct Hit {
    std::vector<std::uint8_t> bytes;
    HarmonyRenderStats stats;
};

// SHA-256 as 64 lower-case hexadecimal characters.
std::string digest(std::span<const std::uint8_t> bytes);
std::string digest(std::string_view text);

// The fingerprint of the rendering code built into this program; computed once.
const std::string& renderer();

// The canonical identity text (keys sorted at every depth) and its key.
std::string identity_text(const processing::core::AudioAsset& recording, const models::PitchAnalysis& analysis,
                          const models::HarmonyRequest& request, bool rvc_input, std::string_view source);
Identity identity(const processing::core::AudioAsset& recording, const models::PitchAnalysis& analysis,
                  const models::HarmonyRequest& request, bool rvc_input);

// The user's cache folder's native-harmonies-v1; none without a cache folder.
std::optional<std::filesystem::path> folder(const platform::UserFolders& folders);

// The one lock around every read, write and trim of this process: the singers' renders have
// gates of their own and may meet here.
std::mutex& store_mutex();

// A miss is none; never fails. A hit refreshes the entry's last use.
std::optional<Hit> read(const std::filesystem::path& folder, const Identity& id);

// Stores the voice (audio first, then its entry) and trims; the first file-system error is
// returned as its text.
models::Result<void, std::string> write(const std::filesystem::path& folder, const Identity& id,
                                        std::span<const std::uint8_t> bytes, std::uint64_t sections);

// Brings the cache within its limits, oldest entry first, never removing `keep`.
void trim(const std::filesystem::path& folder, const std::filesystem::path& keep);

}  // namespace varelune::harmony_disk_cache

namespace varelune::models::fields {

template <>
struct Record<harmony_disk_cache::HarmonyRenderStats> {
    static constexpr std::string_view name = "HarmonyRenderStats";
    static constexpr auto fields = std::tuple{
        field("sections", &harmony_disk_cache::HarmonyRenderStats::sections),
        field("reusedSections", &harmony_disk_cache::HarmonyRenderStats::reused_sections),
        field("processedSeconds", &harmony_disk_cache::HarmonyRenderStats::processed_seconds),
        field("sourceKey", &harmony_disk_cache::HarmonyRenderStats::source_key),
        field("cacheHit", &harmony_disk_cache::HarmonyRenderStats::cache_hit),
    };
};

}  // namespace varelune::models::fields
