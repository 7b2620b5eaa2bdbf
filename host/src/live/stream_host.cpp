/*
 * Hosts one plug-in as a live stereo insert. runStreamHost sends a JSON handshake with the state
 * and latency, then gives the socket to a StreamSession on the socket thread. That session reads a
 * two-word header and dispatches to audio, show editor, snapshot or stop. process runs on the
 * socket thread and captures run on the main thread, so StreamHost's mutex keeps a capture out of
 * a processed block. StreamEditor catches its own errors and writes them to editor-error.json, so
 * a failing editor never ends the session.
 */
#include "live/stream_host.h"

#include "editor/event_loop.h"
#include "job/durable_file.h"
#include "job/host_error.h"
#include "job/job_files.h"
#include "live/audio_connection.h"
#include "live/live_session.h"

#include <cmath>
#include <cstring>

namespace varelune::host::live {

namespace {

// input_ and output_ are sized from this bound, so processAudio rejects any larger frame count
// before reading.
constexpr std::uint32_t kMaxFrames = 1024;
constexpr int kMinimumWidth = 444;
constexpr int kMinimumHeight = 400;

void writeEditorError(const std::string& directory, const std::string& sentence) {
    job::writeErrorFile(job::path(directory, "editor-error.json"), sentence);
}

// The socket thread's side of the insert: fixed buffers, one request at a time.
class StreamSession {
public:
    StreamSession(AudioConnection& connection, StreamHost& stream, StreamEditor& editor, const std::string& directory)
        : connection_(connection), stream_(stream), editor_(editor), directory_(directory) {}

    void serve() {
        serveRequests(connection_, [this] { return handle(); });
    }

private:
    bool handle() {
        // header[0] is the command and header[1] its argument (the frame count for command 1). A
        // failed read ends the loop with no failure reply.
        std::uint32_t header[2];
        if (!connection_.read(header, sizeof header)) return false;
        switch (header[0]) {
            case 1:
                processAudio(header[1]);
                return true;
            case 2:
                // The empty reply only acknowledges the request; show reports its own failures
                // through editor-error.json, not through this reply.
                editor::EventLoop::post([&editor = editor_] { editor.show(); });
                job::require(connection_.reply(nullptr, 0, 0), "Audio connection closed.");
                return true;
            case 3: {
                std::optional<std::string> bytes;
                std::string failure;
                // The capture runs on the main thread through call. Its exception comes back as
                // text and is raised here, where serveRequests turns it into the failure reply.
                editor::EventLoop::call([&] {
                    try {
                        bytes = stream_.snapshot();
                    } catch (const std::exception& error) {
                        failure = error.what();
                    }
                });
                if (!failure.empty()) throw job::HostError(failure);
                // nullopt here means the captured state could not be serialised to JSON.
                job::require(bytes.has_value(), "Could not capture plugin settings.");
                job::require(connection_.reply(bytes->data(), static_cast<std::uint32_t>(bytes->size()), 0),
                        "Could not capture plugin settings.");
                return true;
            }
            case 4:
                // Stop is acknowledged with an empty reply, and false then ends serveRequests'
                // loop without a failure reply.
                connection_.reply(nullptr, 0, 0);
                return false;
            default:
                // An unknown command raises, so the session ends with a failure reply.
                throw job::HostError("Unknown audio command.");
        }
    }

    void processAudio(std::uint32_t frames) {
        // For example, 256 frames read 2·256·4 = 2048 bytes, all left samples then all right, and
        // reply with (1+512)·4 = 2052 bytes.
        job::require(frames >= 1 && frames <= kMaxFrames, "Invalid streaming block size.");
        job::require(connection_.read(input_, 2 * frames * sizeof(float)), "Incomplete audio packet.");
        const float* left = input_;
        const float* right = input_ + frames;
        const std::uint32_t latency = stream_.process(left, right, output_ + 1, output_ + 1 + frames, frames);
        // The latency's integer bits are copied into the first float slot as they are, not
        // converted to a float value.
        std::memcpy(output_, &latency, sizeof latency);
        job::require(connection_.reply(output_, static_cast<std::uint32_t>((1 + 2 * frames) * sizeof(float)), 0),
                "Audio connection closed.");
    }

    AudioConnection& connection_;
    StreamHost& stream_;
    StreamEditor& editor_;
    const std::string& directory_;
    alignas(16) float input_[2 * kMaxFrames]{};
    alignas(16) float output_[1 + 2 * kMaxFrames]{};
};

}  // namespace

// Splits a request into chunks of at most instance::kBlockFrames. With 512, a request of 1000
// frames runs as 512 then 488, and position_ grows by each. Any non-finite sample in or out
// raises, which ends the session through the failure reply.
std::uint32_t StreamHost::process(const float* left, const float* right, float* outLeft, float* outRight,
                                  std::uint32_t frames) {
    std::uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::uint32_t k = 0; k < frames; k += instance::kBlockFrames) {
            const std::uint32_t n = std::min<std::uint32_t>(instance::kBlockFrames, frames - k);
            for (std::uint32_t i = 0; i < n; ++i) {
                job::require(std::isfinite(left[k + i]), "Invalid input audio.");
                host.inputLeft[i] = left[k + i];
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                job::require(std::isfinite(right[k + i]), "Invalid input audio.");
                host.inputRight[i] = right[k + i];
            }
            job::require(host.processBlock(static_cast<int>(n), position_, true),
                    "Nectar requested an unsupported processing restart. Bypass and re-enable the insert.");
            for (std::uint32_t i = 0; i < n; ++i) {
                job::require(std::isfinite(host.outputLeft[i]) && std::isfinite(host.outputRight[i]),
                        "Nectar produced invalid audio.");
                outLeft[k + i] = host.outputLeft[i];
                outRight[k + i] = host.outputRight[i];
            }
            // position_ counts every frame processed since construction and is passed to each
            // block.
            position_ += n;
        }
        activity_.processed();
        latency = host.latency();
    }
    // Called after the lock_guard's scope has closed, so notify runs without lock_ held.
    activity_.notify();
    return latency;
}

std::optional<std::string> StreamHost::serialise(const instance::PluginState& state) const {
    try {
        // An indent of 2 gives multi-line JSON. A json exception, such as one for invalid UTF-8 in
        // a string, becomes nullopt.
        return state.toJSON().dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> StreamHost::snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    // Holding lock_ means the capture can never fall between two chunks of one process call.
    return serialise(host.capture(activity_.stream()));
}

// Unlike snapshot, lock_ is not taken here but handed to captureEdits together with the host.
std::optional<std::string> StreamHost::editedSnapshot() { return serialise(activity_.captureEdits(host, lock_)); }

void StreamEditor::show() {
    try {
        // The window is built once and kept, so later requests only present it again.
        if (!stream_.window) {
            job::require(editor::createEditorView(stream_.host), "Nectar's native editor is unavailable.");
            if (!display_) {
                // host.view is cleared before raising, so nothing later takes the created view for
                // an attached one.
                stream_.host.view = nullptr;
                throw job::HostError("Nectar's editor could not attach.");
            }
            const auto [width, height] = editor::editorSize(stream_.host, kMinimumWidth, kMinimumHeight);
            // The Done button and the window's close action both call done(), so closing saves the
            // state as well.
            auto window = std::make_unique<editor::PluginWindow>(
                "Nectar 4 · Live vocal insert", std::make_pair(kMinimumWidth, kMinimumHeight), width, height,
                std::vector<editor::WindowButton>{{"Done", 8, 80, [this] { done(); }}},
                editor::WindowLabel{100, 11, 10, "Live in the main mix · closing this window keeps playback running."},
                [this] { done(); });
            if (!editor::attachView(stream_.host, *window)) {
                stream_.host.view = nullptr;
                throw job::HostError("Nectar's editor could not attach.");
            }
            // The window is stored only after attachView succeeds, so a failed attempt is built
            // again on the next show.
            stream_.window = std::move(window);
        }
        stream_.window->present();
    } catch (const std::exception& error) {
        writeEditorError(directory_, error.what());
    }
}

// The state is saved before the window is hidden. On any failure the window stays open and
// editor-error.json gets the sentence.
void StreamEditor::done() {
    try {
        const std::optional<std::string> bytes = stream_.editedSnapshot();
        job::require(bytes.has_value(), "Could not capture Nectar settings.");
        job::writeAtomically(job::path(directory_, "editor-state.json"), *bytes, "Could not save Nectar settings.");
        if (stream_.window) stream_.window->hide();
    } catch (const std::exception& error) {
        writeEditorError(directory_, error.what());
    }
}

void runStreamHost(const std::string& directory, double rate) {
    editor::EventLoop loop;
    StreamHost stream(directory, rate);
    StreamEditor editor(stream, directory, loop.hasDisplay());
    // Each tick updates the plug-in's controller on the main loop until runSocketThread
    // invalidates the timer.
    editor::RepeatingTimer timer(25, [&editor] { editor.tick(); });

    AudioConnection connection(job::path(directory, "stream.sock"), "Could not connect the audio insert.");
    std::string handshake;
    {
        const instance::PluginState state = stream.host.capture();
        // The state's JSON is placed as a string value inside the handshake object, so it is
        // dumped twice.
        handshake = nlohmann::json{{"state", state.toJSON().dump()}, {"latency", stream.host.latency()}}.dump();
    }
    job::require(connection.reply(handshake.data(), static_cast<std::uint32_t>(handshake.size()), 0),
            "Audio connection closed during startup.");

    // Kept on the heap because the session holds 2048 plus 2049 floats of buffers, about 16 KB.
    auto session = std::make_unique<StreamSession>(connection, stream, editor, directory);
    runSocketThread(connection, loop, timer, [&session] { session->serve(); });
    // This runs only after runSocketThread has joined the socket thread, so teardown cannot race
    // with a request.
    if (stream.window) stream.window->hide();
    editor::detachView(stream.host);
    stream.window.reset();
}

}  // namespace varelune::host::live
