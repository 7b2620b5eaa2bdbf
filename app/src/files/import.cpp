/*
 * Opens the requested path, uses fstat to screen out anything but a regular file within the
 * codec's byte limit, reads the file in 1 MiB chunks into one buffer, and passes the bytes and a
 * display name to processing::codec::decode. The cancel flag is checked here only once the read is
 * done.
 */
#include "files/import.h"

#include <cstdint>
#include <vector>

#include "processing/codec/decode.h"
#include "processing/core/large_buffer.h"
#include "files/local_file.h"

namespace varelune::files {

namespace {
constexpr const char* IMPORT_OPERATION = "import_audio";
constexpr std::size_t READ_CHUNK = 1 << 20;
}  // namespace

AppResult<state::AudioAsset> read_import(const models::ImportRequest& request, const processing::core::CancelFlag& cancel) {
    const std::string& path = request.source_path;
    const auto file = files::open_for_reading(path);
    if (!file) {
        return AppError::io(IMPORT_OPERATION, "The selected file could not be opened. Check its location and read permissions.");
    }
    const auto info = files::describe(*file);
    if (!info) return AppError::invalid_input(IMPORT_OPERATION, "Could not read file information.");
    // A negative st_size is refused before the cast to unsigned could turn it into a huge value.
    if (!S_ISREG(info->st_mode) || info->st_size < 0 || static_cast<std::uint64_t>(info->st_size) > processing::codec::MAX_BYTES) {
        return AppError::invalid_input(IMPORT_OPERATION, "Choose a regular WAV file no larger than 128 MiB.");
    }

    // Read to the end, but never more than one byte past the limit: a file that grew since it
    // was measured is caught without being read whole.
    std::vector<std::uint8_t> bytes;
    processing::core::reserve_large(bytes, static_cast<std::size_t>(info->st_size) + 1);
    for (;;) {
        // Example with the limit at M: after M bytes, room is 1, so the last read asks for one
        // byte. If 0 comes back, the file ended exactly at the limit; if 1 comes back, the size
        // becomes M + 1 and the check below refuses it.
        const std::size_t room = processing::codec::MAX_BYTES + 1 - bytes.size();
        if (room == 0) break;
        const std::size_t want = room < READ_CHUNK ? room : READ_CHUNK;
        const std::size_t at = bytes.size();
        bytes.resize(at + want);
        const long n = files::read_some(*file, bytes.data() + at, want);
        if (n < 0) return AppError::invalid_input(IMPORT_OPERATION, "The file could not be read completely.");
        // Shrinks the buffer back to what was actually read, so bytes.size() counts only real
        // data.
        bytes.resize(at + static_cast<std::size_t>(n));
        if (n == 0) break;
    }
    if (bytes.size() > processing::codec::MAX_BYTES) return AppError::invalid_input(IMPORT_OPERATION, "The WAV exceeds the 128 MiB limit.");
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return std::move(c).error();

    // The asset name is the last path component with invalid UTF-8 replaced; it is empty for a
    // path ending in "." or "..".
    std::string name = files::utf8_lossy(files::last_component(path));
    return processing::codec::decode(std::move(bytes), std::move(name), cancel);
}

}  // namespace varelune::files
