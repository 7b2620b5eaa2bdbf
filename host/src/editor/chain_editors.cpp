/*
 * Keeps one editor window per chain slot over a ChainEngine. show opens or raises a window for a
 * loaded host. finish captures the slot's state through the engine and writes it as JSON. remove
 * tears a window down and leaves an error file. tick turns latency changes into a reapply and
 * keeps controllers in sync. Windows are keyed by slot id and refer to hosts only through
 * engine_.hosts(), so a rebuilt graph with the same slot ids keeps its windows.
 */
#include "editor/chain_editors.h"

#include "job/durable_file.h"
#include "job/host_error.h"
#include "job/job_files.h"

namespace varelune::host::editor {

namespace {

constexpr int kMinimumWidth = 420;
constexpr int kMinimumHeight = 240;

}  // namespace

ChainEditors::ChainEditors(chain::ChainEngine& engine, std::string directory, bool display)
    : engine_(engine), directory_(std::move(directory)), display_(display) {}

ChainEditors::~ChainEditors() { removeAll(); }

void ChainEditors::writeError(const std::string& slot, const std::string& sentence) const {
    job::writeErrorFile(job::path(directory_, "editor-" + slot + "-error.json"), sentence);
}

void ChainEditors::show(const std::string& slot) {
    const auto found = engine_.hosts().find(slot);
    job::require(found != engine_.hosts().end(), "That plugin is no longer in the chain.");
    // An existing window is only raised; its view stays attached.
    if (const auto window = windows_.find(slot); window != windows_.end()) {
        window->second->present();
        return;
    }
    instance::Host& host = *found->second;
    job::require(createEditorView(host), host.text("has no native editor window."));
    // Without a display, the view just created is dropped so the host keeps no unattached view.
    if (!display_) {
        host.view = nullptr;
        throw job::HostError(host.text("could not open its editor."));
    }
    const auto [width, height] = editorSize(host, kMinimumWidth, kMinimumHeight);
    auto window = std::make_unique<PluginWindow>(
        host.name + " · Vocal chain", std::make_pair(kMinimumWidth, kMinimumHeight), width, height,
        std::vector<WindowButton>{{"Done", 8, 80, [this, slot] { finish(slot); }}},
        WindowLabel{100, 11, 10, "Live in the vocal chain · closing this window keeps playback running."},
        [this, slot] { finish(slot); });
    if (!attachView(host, *window)) {
        host.view = nullptr;
        throw job::HostError(host.text("could not open its editor."));
    }
    window->present();
    // The window is stored only after a successful attach, so a failed show leaves no entry and a
    // later show tries again.
    windows_.emplace(slot, std::move(window));
}

void ChainEditors::finish(const std::string& slot) {
    try {
        // Errors are written to the slot's error file rather than thrown, since this runs from the
        // window's Done and close callbacks.
        const instance::PluginState state = engine_.capture(slot);
        std::string bytes;
        try {
            bytes = state.toJSON().dump(2);
        } catch (const nlohmann::json::exception&) {
            throw job::HostError("Could not save plugin settings.");
        }
        job::writeAtomically(job::path(directory_, "editor-" + slot + ".json"), bytes, "Could not save plugin settings.");
    } catch (const job::HostError& error) {
        writeError(slot, error.what());
    } catch (const std::exception&) {
        writeError(slot, "Could not save plugin settings.");
    }
    // The window is hidden even when saving failed. Its entry stays, so a later show only presents
    // it.
    if (const auto window = windows_.find(slot); window != windows_.end()) window->second->hide();
}

void ChainEditors::remove(const std::string& slot) {
    const auto window = windows_.find(slot);
    if (window == windows_.end()) return;
    // The view is detached only when the slot is still loaded and has one.
    if (const auto found = engine_.hosts().find(slot); found != engine_.hosts().end() && found->second->view) {
        detachView(*found->second);
    }
    writeError(slot, "The plugin was removed from the chain.");
    window->second->hide();
    windows_.erase(window);
}

void ChainEditors::removeAll() {
    while (!windows_.empty()) remove(windows_.begin()->first);
}

void ChainEditors::tick() {
    bool changed = false;
    for (const auto& [slot, host] : engine_.hosts()) {
        // The loop does not stop at the first raised flag: every flag is cleared, so several
        // changes cost a single reapply.
        if (host->handler->latencyChanged.exchange(false)) changed = true;
    }
    if (changed) {
        try {
            engine_.reapply();
        } catch (const std::exception& error) {
            // The chain in place keeps playing.
            job::writeErrorFile(job::path(directory_, "chain-error.json"), error.what());
        }
    }
    // Controllers are updated even when the reapply failed; the loop reads the hosts anew after
    // any swap.
    for (const auto& [slot, host] : engine_.hosts()) host->updateController();
}

}  // namespace varelune::host::editor
