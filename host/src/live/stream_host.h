#pragma once

#include "editor/plugin_window.h"
#include "instance/plugin_host.h"
#include "instance/stream_activity.h"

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

    // Processes one request of 1 to 1024 frames in blocks of at most 512 under the lock, checking
    // every sample in and out; returns the plug-in's latency. Socket thread.
    std::uint32_t process(const float* left, const float* right, float* outLeft, float* outRight, std::uint32_t frames);
    // The captured state as JSON bytes; none when it cannot be serialised. Errors of the capture
    // itself raise their sentence. The client waits for it between two blocks, so no block can
    // come: in a playing stream, edits still waiting stay for the next block. Main thread.
    std::optional<std::string> snapshot();
    // The same when the user is done with the editor: while the stream plays, it waits for the
    // next block, which hands the processor the edits still waiting. Main thread.
    std::optional<std::string> editedSnapshot();

    instance::Host host;
    std::unique_ptr<editor::PluginWindow> window;

private:
    std::optional<std::string> serialise(const instance::PluginState& state) const;

    std::mutex lock_;
    instance::StreamActivity activity_;
    std::int64_t position_ = 0;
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
