#pragma once
// Where voice conversion keeps its files: the stored folder choice in the per-user configuration
// folder, and the job cache (shared with the worker) in the per-user cache folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error/app_error.h"
#include "platform/platform.h"

namespace varelune::rvc {

// The user's configuration folder's rvc.json.
AppResult<std::filesystem::path> setup_path(const platform::UserFolders& folders);

// The user's cache folder's rvc-v2.
AppResult<std::filesystem::path> cache_folder(const platform::UserFolders& folders);

// A new directory ".tmp" + six random characters inside `parent` (which must exist).
AppResult<std::filesystem::path> make_temp_dir(const std::filesystem::path& parent);

// Removes a directory and everything in it; failures are ignored.
void remove_tree(const std::filesystem::path& dir) noexcept;

// Writes a whole new file (created or truncated).
AppResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole content of a regular file of at most `cap` bytes. A larger file fails with
// `too_large` when given, else with the I/O error; so does anything that is not a regular file,
// which is never waited on (a FIFO's open does not block).
AppResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t cap,
                                 const std::optional<AppError>& too_large = std::nullopt);

}  // namespace varelune::rvc
