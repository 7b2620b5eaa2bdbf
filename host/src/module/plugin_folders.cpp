/*
 * Builds the list of folders searched for plug-in bundles. VARELUNE_VST3_PATH replaces the
 * defaults whenever it is set, even when it is empty. nectarBundlePath returns the first folder
 * that holds the Nectar bundle.
 */
#include "module/plugin_folders.h"

#include <cstdlib>
#include <filesystem>

namespace varelune::host::module {

std::vector<std::string> pluginFolders() {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("VARELUNE_VST3_PATH")) {
        std::string text(list);
        std::size_t start = 0;
        // Using <= lets a trailing empty piece be examined. "a::b:" gives a and b, and every empty
        // piece is skipped.
        while (start <= text.size()) {
            const std::size_t colon = text.find(':', start);
            const std::string folder = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!folder.empty()) folders.push_back(folder);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        // A set but empty variable returns an empty list, which nectarBundlePath meets with
        // /usr/lib/vst3.
        return folders;
    }
    // An unset or empty HOME leaves out ~/.vst3.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.push_back(std::string(home) + "/.vst3");
    }
    folders.push_back("/usr/lib/vst3");
    folders.push_back("/usr/local/lib/vst3");
    return folders;
}

std::string nectarBundlePath() {
    const std::vector<std::string> folders = pluginFolders();
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/Nectar 4.vst3";
        std::error_code error;
        // The error_code overload makes an unreadable path count as absent instead of raising.
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    return (folders.empty() ? std::string("/usr/lib/vst3") : folders.front()) + "/Nectar 4.vst3";
}

}  // namespace varelune::host::module
