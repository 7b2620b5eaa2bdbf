#pragma once

#include "editor/plugin_window.h"
#include "instance/plugin_host.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varelune::host::live {

// Mode "stream": "Nectar 4" live as one stereo insert over "stream.sock". Returns when the session
// ends; raises the sentence when the set-up fails.
void runStreamHost(const std::string& directory, double rate);

// The insert's plug-in with the lock that keeps a state capture out of a processed block.
class StreamHost {
public:
    StreamHost(const std::string& directory, double rate) : host(directory, true, rate) {}

    // The captured state as JSON bytes under the lock; none when it cannot be serialised. Errors of
    // the capture itself raise their sentence.
    std::optional<std::string> snapshot();

    instance::Host host;
    std::mutex lock;
    std::unique_ptr<editor::PluginWindow> window;
    std::int64_t position = 0;
};

// The insert's editor window: opened on request, Done or closing saves "editor-state.json" and
// hides it. Main thread.
class StreamEditor {
public:
    StreamEditor(StreamHost& stream, std::string directory, bool display)
        : stream_(stream), directory_(std::move(directory)), display_(display) {}

    void show();
    void done();
    void tick() { stream_.host.updateController(); }

private:
    StreamHost& stream_;
    std::string directory_;
    bool display_;
};

}  // namespace varelune::host::live
