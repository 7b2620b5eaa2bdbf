/*
 * Builds the four per-user folders, each ending in "varelune", from an injected variable lookup.
 * Tests can pass their own environment, while user_folders() resolves once from getenv and keeps
 * the result.
 */
#include "shell/user_folders.h"

#include <cstdlib>

namespace varelune::shell {

namespace fs = std::filesystem;

// Example: with XDG_CACHE_HOME unset or relative and HOME=/home/u, the cache folder is
// /home/u/.cache/varelune. If HOME is also missing or relative, the folder is absent.
platform::UserFolders resolve_user_folders(const std::function<const char*(const char*)>& variable) {
    const char* home = variable("HOME");
    const auto folder = [&](const char* name, const char* fallback) -> std::optional<fs::path> {
        const char* base = variable(name);
        if (base != nullptr && base[0] == '/') return fs::path(base) / "varelune";
        if (home != nullptr && home[0] == '/') return fs::path(home) / fallback / "varelune";
        return std::nullopt;
    };
    return {folder("XDG_CONFIG_HOME", ".config"), folder("XDG_CACHE_HOME", ".cache"),
            folder("XDG_DATA_HOME", ".local/share"), folder("XDG_STATE_HOME", ".local/state")};
}

const platform::UserFolders& user_folders() {
    static const platform::UserFolders folders = resolve_user_folders([](const char* name) { return std::getenv(name); });
    return folders;
}

}  // namespace varelune::shell
