#include "module/plugin_scan.h"

#include "job/host_error.h"
#include "job/job_files.h"
#include "module/vst3_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace varelune::host {

namespace {

// One compact JSON line in one write, forced to disk, so that a crash of the next bundle cannot lose
// or tear it.
void appendLine(int fd, const nlohmann::json& line) {
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        require(n > 0, "Could not write scan results.");
        done += static_cast<std::size_t>(n);
    }
    require(::fsync(fd) == 0, "Could not write scan results.");
}

nlohmann::json scanBundle(const std::string& bundle) {
    std::string error;
    std::shared_ptr<Module> module = Module::load(bundle, error);
    if (!module) return nlohmann::json{{"path", bundle}, {"status", "error"}, {"error", error}};
    nlohmann::json classes = nlohmann::json::array();
    for (const ClassInfo& info : module->classes()) {
        if (info.category != kAudioEffectCategory) continue;
        classes.push_back(nlohmann::json{{"classId", info.classId},
                                         {"name", info.name},
                                         {"vendor", info.vendor},
                                         {"subCategories", info.subCategories},
                                         {"version", info.version}});
    }
    return nlohmann::json{{"path", bundle}, {"status", "ok"}, {"classes", classes}};
}

}  // namespace

void scanPlugins(const std::string& outputPath, const std::vector<std::string>& bundles) {
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    require(fd >= 0, "Could not write scan results.");
    try {
        for (const std::string& bundle : bundles) {
            appendLine(fd, nlohmann::json{{"path", bundle}, {"status", "loading"}});
            nlohmann::json result;
            try {
                result = scanBundle(bundle);
            } catch (const std::exception& error) {
                result = nlohmann::json{{"path", bundle}, {"status", "error"}, {"error", error.what()}};
            }
            appendLine(fd, result);
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace varelune::host
