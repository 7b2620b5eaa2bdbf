#pragma once

#include "chain/chain_engine.h"
#include "editor/plugin_window.h"

#include <map>
#include <memory>
#include <string>

namespace varelune::host::editor {

// The editor windows of a live chain, one per slot, and the periodic work of the session: the
// controllers' synchronisation and the re-apply after a plug-in changed its latency. Main thread.
// A slot's window never closes for real: Done or the close button saves the slot's state and hides
// it; it goes only when the slot leaves the chain or the session ends.
class ChainEditors {
public:
    // display: whether windows can be made at all (a session without a display still runs).
    ChainEditors(chain::ChainEngine& engine, std::string directory, bool display);
    ~ChainEditors();
    ChainEditors(const ChainEditors&) = delete;
    ChainEditors& operator=(const ChainEditors&) = delete;

    // Opens or raises the slot's window; raises the sentence when it cannot.
    void show(const std::string& slot);
    // Saves the slot's state to "editor-<slot>.json" (or its error file) and hides the window.
    void finish(const std::string& slot);
    // Tears the slot's window down, writing "The plugin was removed from the chain." as its error.
    void remove(const std::string& slot);
    // Removes every window still known (session end).
    void removeAll();
    // Every 25 ms: latency re-apply and controller synchronisation.
    void tick();

private:
    void writeError(const std::string& slot, const std::string& sentence) const;

    chain::ChainEngine& engine_;
    std::string directory_;
    bool display_;
    std::map<std::string, std::unique_ptr<PluginWindow>> windows_;
};

}  // namespace varelune::host::editor
