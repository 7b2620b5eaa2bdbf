/*
 * Checks a preview path by its name (absolute, whole, one of nine audio extensions), opens it, and
 * uses fstat to confirm a regular file of 1 byte up to the codec's limit. It then reads the file
 * in 64 KiB chunks into one vector, which is returned unchanged. Cancellation is checked before
 * the name checks, before reading, after every chunk and once more at the end of the file.
 */
#include "files/preview.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "processing/codec/decode.h"
#include "files/local_file.h"

namespace varelune::files {

namespace {

constexpr const char* PREVIEW_OPERATION = "preview_audio";
constexpr std::size_t CHUNK = 65'536;
constexpr std::array<std::string_view, 9> EXTENSIONS = {"wav", "mp3", "m4a", "aac", "flac",
                                                        "ogg", "opus", "aif", "aiff"};

// The text after the last dot of the last component; a name whose only dot leads it (".wav")
// has none.
std::string lower_extension(std::string_view path) {
    const std::string_view name = files::last_component(path);
    const std::size_t dot = name.rfind('.');
    // Example: "/m/Song.MP3" gives "mp3" and "/m/a.tar.WAV" gives "wav", while ".wav" and "noext"
    // give an empty string that matches no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        // Only ASCII bytes are lowered; other bytes pass through unchanged rather than through the
        // locale-dependent tolower.
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return ext;
}

}  // namespace

AppResult<std::vector<std::uint8_t>> read_preview(std::string_view path, const processing::core::CancelFlag& cancel) {
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    // Non-ASCII bytes never spell one of the nine, so no UTF-8 repair is needed to compare.
    const std::string ext = lower_extension(path);
    const bool known = std::find(EXTENSIONS.begin(), EXTENSIONS.end(), ext) != EXTENSIONS.end();
    if (path.empty() || path.front() != '/' || !known || !files::whole_path(path)) {
        return AppError::invalid_input(PREVIEW_OPERATION, "Choose a local WAV, MP3, M4A, AAC, FLAC, Ogg, Opus or AIFF file.");
    }
    const auto file = files::open_for_reading(std::string(path));
    if (!file) return AppError::io(PREVIEW_OPERATION, "The selected audio could not be opened.");
    const auto info = files::describe(*file);
    if (!info) return AppError::invalid_input(PREVIEW_OPERATION, "Could not read the file information.");
    // An empty file is refused here, before any read.
    if (!S_ISREG(info->st_mode) || info->st_size <= 0 ||
        static_cast<std::uint64_t>(info->st_size) > processing::codec::MAX_BYTES) {
        return AppError::invalid_input(PREVIEW_OPERATION, "Choose a non-empty audio file no larger than 128 MiB.");
    }
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(info->st_size));
    // Each read lands in this stack buffer and is copied into bytes only after the limit check, so
    // bytes never holds more than the limit.
    std::array<std::uint8_t, CHUNK> chunk;
    for (;;) {
        const long n = files::read_some(*file, chunk.data(), chunk.size());
        if (n < 0) return AppError::invalid_input(PREVIEW_OPERATION, "The audio file could not be read completely.");
        if (n == 0) {
            // A cancel that arrives during the last read still wins over returning the bytes.
            if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();
            return bytes;
        }
        // A file that grew after it was measured is refused, not truncated.
        if (bytes.size() + static_cast<std::size_t>(n) > processing::codec::MAX_BYTES) {
            return AppError::invalid_input(PREVIEW_OPERATION, "The audio exceeds the 128 MiB preview limit.");
        }
        bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
        if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();
    }
}

}  // namespace varelune::files
