/*
 * Builds the self-update settings and the running version, from environment variables when
 * VARELUNE_UPDATE_SETTINGS_FROM_ENVIRONMENT is defined and from compiled-in macros otherwise; only
 * the environment path sets ca_file.
 */
#include "main/update_settings.h"

#include <cstdlib>
#include <string>

namespace varelune::main {

shell::config::UpdateSettings update_settings() {
    shell::config::UpdateSettings settings;
#ifdef VARELUNE_UPDATE_SETTINGS_FROM_ENVIRONMENT
    auto read = [](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::string() : std::string(value);
    };
    const std::string host = read("VARELUNE_UPDATE_HOST");
    settings.public_key = read("VARELUNE_UPDATE_PUBLIC_KEY");
    settings.ca_file = read("VARELUNE_UPDATE_CA_FILE");
#else
    const std::string host = VARELUNE_UPDATE_HOST;
    settings.public_key = VARELUNE_UPDATE_PUBLIC_KEY;
#endif
    if (!host.empty()) settings.endpoint = "https://" + host + std::string(shell::config::UPDATE_PATH);
    return settings;
}

std::string update_running_version() {
#ifdef VARELUNE_UPDATE_SETTINGS_FROM_ENVIRONMENT
    const char* version = std::getenv("VARELUNE_UPDATE_RUNNING_VERSION");
    // An empty value falls back to VERSION, the same as an unset one.
    if (version != nullptr && *version != '\0') return version;
#endif
    return std::string(shell::config::VERSION);
}

}  // namespace varelune::main
