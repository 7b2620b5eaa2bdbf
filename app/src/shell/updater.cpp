/*
 * Carries the page's update calls onto the blocking pool and keeps the releases found by the last
 * check in an id-keyed map guarded by mutex_. A check fetches the offer and registers a Release
 * under a fresh id. A download for that id fetches the archive with progress events, verifies it
 * against the compiled-in key and stores the bytes in the Release. An install unpacks those bytes
 * beside the install folder and swaps them in. Closing an id, or a new check, marks its Release
 * closed and drops it from the map, which stops a running download and makes later calls for that
 * id fail.
 */
#include "shell/updater.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "shell/update/fetch.h"
#include "shell/update/offer.h"
#include "shell/update/package.h"
#include "shell/update/signature.h"

namespace varelune::shell {

namespace {

// These are the default limits: 15 seconds and 64 KiB for the offer, 30 minutes and 512 MiB for
// the archive.
constexpr std::int64_t CHECK_LIMIT_MS = 15000;
constexpr std::int64_t DOWNLOAD_LIMIT_MS = 1800000;
constexpr std::uint64_t OFFER_CAP = 64 * 1024;
constexpr std::uint64_t ARCHIVE_CAP = 512ULL * 1024 * 1024;

// The page's time limit, never longer than the facility's own.
std::int64_t time_limit(const nlohmann::json& options, std::int64_t cap) {
    // The "timeout" option is in milliseconds; a missing, non-numeric, zero, negative or NaN value
    // keeps the cap. Example: 20000 gives 15000 for a check and 20000 for a download, and 2500.7
    // is cut to 2500.
    auto it = options.find("timeout");
    if (it == options.end() || !it->is_number()) return cap;
    double value = it->get<double>();
    if (!(value > 0)) return cap;
    return std::min<std::int64_t>(cap, static_cast<std::int64_t>(value));
}

// Only a non-negative integer counts as an id; a negative or fractional "rid" reads as none.
std::optional<std::uint64_t> release_id(const nlohmann::json& options) {
    auto it = options.find("rid");
    if (it == options.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

commands::Reply failed(std::string_view text) { return commands::Reply::shell_error(text); }

const std::string UNKNOWN_RELEASE = "This update is no longer available. Check for updates again.";

}  // namespace

Updater::Updater(config::UpdateSettings settings, std::string running_version, std::filesystem::path install_dir,
                 BlockingPool& pool)
    : settings_(std::move(settings)),
      running_version_(std::move(running_version)),
      install_dir_(std::move(install_dir)),
      pool_(pool) {}

bool Updater::handles(std::string_view command) {
    return std::find(std::begin(UPDATER_FACILITIES), std::end(UPDATER_FACILITIES), command) !=
           std::end(UPDATER_FACILITIES);
}

// Returns the shared Release, so the caller keeps it alive even if a close erases it from the map
// meanwhile.
std::shared_ptr<Updater::Release> Updater::find(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = releases_.find(id);
    return it == releases_.end() ? nullptr : it->second;
}

void Updater::call(const commands::Call& call, commands::Responder respond) {
    const nlohmann::json& options = commands::facility_options(call);
    const std::string command = call.command;
    // A close is answered at once on the calling thread with null, whether or not the id was
    // known. The closed flag tells a download still running to stop.
    if (command == "plugin:resources|close") {
        if (auto id = release_id(options)) {
            std::lock_guard lock(mutex_);
            auto it = releases_.find(*id);
            if (it != releases_.end()) {
                it->second->closed = true;
                releases_.erase(it);
            }
        }
        respond(commands::Reply::null());
        return;
    }
    // The id, channel and limits are read here and the command is copied, so the posted task holds
    // its own values and refers to nothing in `call`.
    auto id = release_id(options);
    // The progress channel travels inside the options object.
    auto events = commands::channel_in(options, "onEvent", call.link);
    const std::int64_t check_limit = time_limit(options, CHECK_LIMIT_MS);
    const std::int64_t download_limit = time_limit(options, DOWNLOAD_LIMIT_MS);
    // Anything that is not check or download falls through to install.
    pool_.post([this, command, id, events, check_limit, download_limit, respond = std::move(respond)] {
        if (command == "plugin:updater|check") return respond(check(check_limit));
        if (!id) return respond(failed(UNKNOWN_RELEASE));
        if (command == "plugin:updater|download") return respond(download(*id, events, download_limit));
        respond(install(*id));
    });
}

commands::Reply Updater::check(std::int64_t timeout_ms) {
    {
        // A new check lets go of every release found before.
        std::lock_guard lock(mutex_);
        for (auto& [id, release] : releases_) release->closed = true;
        releases_.clear();
    }
    // Releases are cleared even when no endpoint is configured, so a failed check still cancels
    // earlier downloads.
    if (settings_.endpoint.empty()) return failed(NO_UPDATE_SERVER);
    update::FetchLimits limits{std::chrono::milliseconds(timeout_ms), OFFER_CAP, settings_.ca_file};
    auto answer = update::fetch(settings_.endpoint, limits);
    if (!answer) return failed(answer.error());
    auto offer = update::read_offer(*answer, running_version_);
    if (!offer) return failed(offer.error());
    // A valid answer that offers no newer version replies null and registers nothing.
    if (!offer->has_value()) return commands::Reply::null();
    auto release = std::make_shared<Release>();
    release->version = (*offer)->version;
    release->url = (*offer)->url;
    release->signature = (*offer)->signature;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and only grow, so a closed id is never handed out again in this process.
        id = next_id_++;
        releases_[id] = release;
    }
    nlohmann::json reply = {{"rid", id}, {"version", release->version}, {"currentVersion", running_version_}};
    return commands::Reply::json(reply.dump());
}

commands::Reply Updater::download(std::uint64_t id, const std::optional<commands::Channel>& events,
                                  std::int64_t timeout_ms) {
    auto release = find(id);
    if (release == nullptr) return failed(UNKNOWN_RELEASE);
    // The key is parsed on every download, so a build with a malformed key fails here before any
    // bytes are fetched.
    auto key = update::parse_public_key(settings_.public_key);
    if (!key) return failed("This build has no valid release key.");
    // The hooks capture by reference and are used only while fetch runs below. send does nothing
    // when the page gave no channel.
    auto send = [&](nlohmann::json message) {
        if (events) events->send(message.dump());
    };
    update::FetchEvents hooks;
    hooks.started = [&](std::optional<std::uint64_t> length) {
        nlohmann::json data = nlohmann::json::object();
        if (length) data["contentLength"] = *length;
        send({{"event", "Started"}, {"data", data}});
    };
    hooks.chunk = [&](std::size_t n) { send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
    // fetch polls this flag, so a close or a new check can stop the transfer partway through.
    hooks.cancelled = [&] { return release->closed.load(); };
    update::FetchLimits limits{std::chrono::milliseconds(timeout_ms), ARCHIVE_CAP, settings_.ca_file};
    auto archive = update::fetch(release->url, limits, &hooks);
    if (!archive) return failed(archive.error());
    // Verified before anything else looks at the bytes.
    auto verified = update::verify(*archive, release->signature, *key, release->version);
    if (!verified) return failed(verified.error());
    send({{"event", "Finished"}});
    std::lock_guard lock(mutex_);
    // This is checked under the same lock that close and check take, so a release closed during
    // the download never gets its archive stored.
    if (release->closed) return failed(UNKNOWN_RELEASE);
    release->archive = std::make_shared<const std::vector<std::uint8_t>>(std::move(*archive));
    return commands::Reply::null();
}

commands::Reply Updater::install(std::uint64_t id) {
    auto release = find(id);
    if (release == nullptr) return failed(UNKNOWN_RELEASE);
    std::shared_ptr<const std::vector<std::uint8_t>> archive;
    {
        std::lock_guard lock(mutex_);
        // The archive pointer is copied under the lock, so the bytes stay alive for the unpack
        // even if the release is closed meanwhile.
        archive = release->archive;
    }
    if (archive == nullptr) return failed("The update has not been downloaded yet.");
    // This is checked before unpacking, so a run from a build folder writes nothing beside that
    // folder.
    if (!update::is_install_folder(install_dir_)) return failed(update::NOT_AN_INSTALL);
    auto unpacked = update::unpack_beside(*archive, install_dir_);
    if (!unpacked) return failed(unpacked.error());
    auto swapped = update::swap_in(*unpacked, install_dir_);
    if (!swapped) return failed(swapped.error());
    return commands::Reply::null();
}

}  // namespace varelune::shell
