#include "rvc/setup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "files/local_file.h"
#include "files/publish.h"
#include "models/json_bytes.h"
#include "models/json_write.h"
#include "processing/core/siphash.h"
#include "rvc/errors.h"
#include "rvc/folders.h"
#include "rvc/worker_script.h"

namespace varelune::rvc {

namespace fs = std::filesystem;

namespace {

// A package's METADATA is its description: tens of kilobytes, rarely a few hundred. A larger one
// is not what a virtual environment holds, and is not read.
constexpr std::uint64_t METADATA_CAP = 4 * 1024 * 1024;
// "rvc.json" holds one folder path.
constexpr std::uint64_t SETUP_CAP = 64 * 1024;

std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Entries of a directory in listing order, or none when it cannot be listed.
std::optional<std::vector<std::string>> list(const fs::path& dir) {
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
    return names;
}

// A name's bytes read as UTF-8 with invalid sequences replaced only matter for its ending, and the
// ending ".dist-info" is plain ASCII: a replaced byte can never form part of it.
bool is_dist_info(const std::string& name) {
    constexpr std::string_view suffix = ".dist-info";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

AppResult<std::string> fingerprint(const std::string& root) {
    if (root.empty() || root.front() != '/') return invalid("Choose an absolute local RVC folder.");
    processing::core::Hasher hasher;
    hasher.write_str("local-rvc-model-v2");
    hasher.write_str(root);
    for (std::string_view relative : REQUIRED_FILES) {
        const fs::path path = fs::path(root) / relative;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return invalid(MISSING_FILES_MESSAGE);
        if (!S_ISREG(info.st_mode) || info.st_size <= 0) return invalid("An RVC model file is empty or invalid.");
        hasher.write_str(path.string());
        hasher.write_u64(static_cast<std::uint64_t>(info.st_size));
        if (info.st_mtim.tv_sec < 0) return io();
        const auto nanos = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000ULL +
                           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
        hasher.write_u64(nanos);
    }
    return "rvc1-" + hex16(hasher.finish());
}

AppResult<std::string> algorithm_key(const std::string& root, std::string_view script) {
    processing::core::Hasher hasher;
    hasher.write_u64(script.size());
    hasher.write(script);
    const fs::path venv = fs::path(root) / ".venv";
    std::vector<fs::path> candidates = {venv / "Lib" / "site-packages"};
    if (auto versions = list(venv / "lib")) {
        for (const auto& name : *versions) candidates.push_back(venv / "lib" / name / "site-packages");
    }
    std::vector<fs::path> metadata;
    for (const auto& dir : candidates) {
        auto entries = list(dir);
        if (!entries) continue;
        for (const auto& name : *entries) {
            if (is_dist_info(name)) metadata.push_back(dir / name / "METADATA");
        }
    }
    // Path order compares component by component.
    std::sort(metadata.begin(), metadata.end());
    for (const auto& path : metadata) {
        auto bytes = read_file(path, METADATA_CAP);
        if (!bytes.ok()) return std::move(bytes).error();
        hasher.write_str(path.string());
        hasher.write_u64(bytes->size());
        hasher.write(*bytes);
    }
    return hex16(hasher.finish());
}

AppResult<std::string> algorithm_key(const std::string& root) { return algorithm_key(root, worker_script()); }

AppResult<models::RvcStatus> status(const std::string& root) {
    auto key = fingerprint(root);
    if (!key.ok()) return std::move(key).error();
    return models::RvcStatus{std::move(*key), std::string(MODEL_NAME)};
}

AppResult<models::RvcSetup> read_setup(const platform::UserFolders& folders) {
    auto path = setup_path(folders);
    if (!path.ok()) return std::move(path).error();
    auto text = read_file(*path, SETUP_CAP);
    if (!text.ok()) return invalid("Connect the existing local RVC folder in Harmonies first.");
    auto setup = models::read_json_bytes<models::RvcSetup>(*text);
    if (!setup.ok()) return io();
    return std::move(*setup);
}

AppResult<models::RvcStatus> configure_rvc(const models::ConfigureRvcRequest& request,
                                          const platform::UserFolders& folders) {
    // realpath would read the path only up to a NUL byte and connect that folder instead: a path
    // that holds one names no folder at all.
    if (!files::whole_path(request.path)) return io();
    char* resolved = ::realpath(request.path.c_str(), nullptr);
    if (resolved == nullptr) return io();
    const std::string root(resolved);
    std::free(resolved);
    auto checked = status(root);
    if (!checked.ok()) return checked;
    auto path = setup_path(folders);
    if (!path.ok()) return std::move(path).error();
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return io();
    // Flushed before the rename: a crash right after must not leave an empty choice behind.
    auto written = files::replace_file(*path, models::to_compact_json(models::RvcSetup{root}), files::Access::Private);
    if (!written.ok()) return io();
    return checked;
}

AppResult<std::optional<models::RvcStatus>> rvc_status(const platform::UserFolders& folders) {
    auto path = setup_path(folders);
    if (!path.ok()) return std::move(path).error();
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return std::optional<models::RvcStatus>();
    auto setup = read_setup(folders);
    if (!setup.ok()) return std::move(setup).error();
    auto found = status(setup->root);
    if (!found.ok()) return std::move(found).error();
    return std::optional<models::RvcStatus>(std::move(*found));
}

}  // namespace varelune::rvc
