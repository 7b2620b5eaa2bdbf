/*
 * Scans bundles one at a time into a durable log. A "loading" line is written before each load and
 * the result after it, so if the process dies the last line names the bundle being loaded. Each
 * result lists only the audio-effect classes with their id, name, vendor, subcategories and
 * version, or it gives an error text.
 */
#include "module/plugin_scan.h"

#include "job/durable_file.h"
#include "module/vst3_module.h"

#include <nlohmann/json.hpp>

namespace varelune::host::module {

namespace {

// One compact JSON line, so that a crash of the next bundle cannot lose or tear it.
void appendLine(job::DurableLog& log, const nlohmann::json& line) {
    // The dump is compact with no newline inside. The replace handler substitutes invalid UTF-8 in
    // plug-in strings instead of raising, and non-ASCII text is kept as it is.
    log.append(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

nlohmann::json scanBundle(const std::string& bundle) {
    std::string error;
    // The module is released when scanBundle returns, so each bundle is unloaded before the next
    // one is opened.
    std::shared_ptr<Module> module = Module::load(bundle, error);
    if (!module) return nlohmann::json{{"path", bundle}, {"status", "error"}, {"error", error}};
    nlohmann::json classes = nlohmann::json::array();
    for (const ClassInfo& info : module->classes()) {
        // Other categories of class are left out of the result.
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
    job::DurableLog log(outputPath, "Could not write scan results.");
    for (const std::string& bundle : bundles) {
        appendLine(log, nlohmann::json{{"path", bundle}, {"status", "loading"}});
        nlohmann::json result;
        try {
            result = scanBundle(bundle);
        } catch (const std::exception& error) {
            result = nlohmann::json{{"path", bundle}, {"status", "error"}, {"error", error.what()}};
        }
        appendLine(log, result);
    }
}

}  // namespace varelune::host::module
