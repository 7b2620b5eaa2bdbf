#pragma once
// The self-update facility the page calls as "plugin:updater|check", "plugin:updater|download",
// "plugin:updater|install" and "plugin:resources|close": it asks the one endpoint for an offer,
// downloads and verifies the release, and swaps it in place of the install folder. The work runs
// on the blocking pool; the releases it holds live in memory, so closing one, a new check and the
// end of the process all let go of a download.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "shell/config.h"
#include "shell/runtime.h"

namespace varelune::shell {

inline constexpr std::string_view UPDATER_FACILITIES[] = {
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:resources|close"};

inline constexpr std::string_view NO_UPDATE_SERVER = "This build has no update server.";

class Updater {
public:
    Updater(config::UpdateSettings settings, std::string running_version, std::filesystem::path install_dir,
            BlockingPool& pool);

    static bool handles(std::string_view command);
    // Carries out one facility call; the responder gets the one reply (from a pool thread).
    void call(const commands::Call& call, commands::Responder respond);

    struct Release {
        std::string version;
        std::string url;
        std::string signature;
        // The verified bytes once downloaded; shared, so an install reads them without a copy.
        std::shared_ptr<const std::vector<std::uint8_t>> archive;
        std::atomic<bool> closed{false};
    };

private:
    std::shared_ptr<Release> find(std::uint64_t id);
    commands::Reply check(std::int64_t timeout_ms);
    commands::Reply download(std::uint64_t id, const std::optional<commands::Channel>& events, std::int64_t timeout_ms);
    commands::Reply install(std::uint64_t id);

    config::UpdateSettings settings_;
    std::string running_version_;
    std::filesystem::path install_dir_;
    BlockingPool& pool_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Release>> releases_;
    std::uint64_t next_id_ = 1;
};

}  // namespace varelune::shell
