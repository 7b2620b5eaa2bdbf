#pragma once
// Installing a release: the gzip-compressed tar of the install folder is unpacked beside that
// folder, flushed to disk, checked to hold the program, and swapped in with one rename, so a kill
// at any moment leaves one whole version in place. The version it replaced stays beside it until
// the next update.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "models/result.h"

namespace varelune::shell::update {

inline constexpr std::string_view PACKAGE_DAMAGED = "The update package is damaged.";
inline constexpr std::string_view PROGRAM_NAME = "varelune";
// `cmake --install` writes this file into the install folder (first line "varelune VERSION", then
// the folder's files). Only a folder holding it is swapped: a build folder, whose program sits
// among the tests, never is.
inline constexpr std::string_view MANIFEST_NAME = "install.manifest";
inline constexpr std::string_view NOT_AN_INSTALL =
    "This copy of Varelune runs from a build folder, not an installed one, so it cannot replace itself.";

// Whether `folder` holds an install manifest: a regular file whose first line names the program.
bool is_install_folder(const std::filesystem::path& folder);

// Unpacks `archive` into a new hidden folder beside `install_dir` and returns that folder. Only
// plain files and folders under relative names are taken: an absolute name, "..", a link or a
// device refuses the whole package, as does a package without the program or its manifest.
models::Result<std::filesystem::path, std::string> unpack_beside(std::span<const std::uint8_t> archive,
                                                                 const std::filesystem::path& install_dir);

// Puts the unpacked folder in place of `install_dir`; the old version moves to the folder named
// by previous_folder(). On failure the install folder is as it was.
models::Result<void, std::string> swap_in(const std::filesystem::path& unpacked,
                                          const std::filesystem::path& install_dir);

std::filesystem::path previous_folder(const std::filesystem::path& install_dir);

// Run at start: removes what a killed installation left beside the install folder, and puts the
// install folder back when a kill fell between the two renames of the fallback swap.
void tidy(const std::filesystem::path& install_dir);

}  // namespace varelune::shell::update
