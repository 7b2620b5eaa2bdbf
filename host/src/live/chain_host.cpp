/*
 * Runs the live chain session: loads the initial graph, connects to stream.sock, sends the
 * engine's report as a handshake, then serves client requests on a socket thread while the event
 * loop owns editors and graph changes. ChainSession reads each request's two-word header and
 * dispatches it. Audio blocks are processed at once on the socket thread. Chain updates and editor
 * requests are posted to the event loop and acknowledged before they run, and their outcome
 * appears as files in the job folder. Snapshots are taken on the event loop and sent back as JSON.
 */
#include "live/chain_host.h"

#include "chain/chain_engine.h"
#include "editor/chain_editors.h"
#include "editor/event_loop.h"
#include "job/host_error.h"
#include "job/job_files.h"
#include "live/audio_connection.h"
#include "live/live_session.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace varelune::host::live {

namespace {

constexpr std::uint32_t kMaxFrames = 1024;
constexpr std::uint32_t kMaxSlotIdBytes = 64;
constexpr std::uint32_t kMaxUpdateBytes = 64u * 1024u * 1024u;
constexpr double kMaxSongSeconds = 86400.0;

// The socket thread's side of a live chain session: fixed audio buffers, one request at a time.
class ChainSession {
public:
    ChainSession(AudioConnection& connection, double rate, chain::ChainEngine& engine, editor::ChainEditors& editors,
                 const std::string& directory)
        : connection_(connection), rate_(rate), engine_(engine), editors_(editors), directory_(directory) {}

    // Serves until the client goes, asks to stop, or a request fails.
    void serve() {
        serveRequests(connection_, [this] { return handle(); });
    }

private:
    void acknowledge() { job::require(connection_.reply(nullptr, 0, 0), "Audio connection closed."); }

    // One request; false when the session ends without a failure.
    bool handle() {
        // Every request starts with a command word and an argument word: the frame count for
        // audio, the payload length for chain commands.
        std::uint32_t header[2];
        if (!connection_.read(header, sizeof header)) return false;
        const std::uint32_t command = header[0];
        const std::uint32_t argument = header[1];
        switch (command) {
            case 1:
            case 6:
            case 7:
            case 8:
                processAudio(command, argument);
                return true;
            case 2:
            case 5:
                queueChainCommand(command, argument);
                return true;
            case 3:
                sendSnapshot();
                return true;
            case 4:
                // Stop: the acknowledgement's result is ignored and the session ends without a
                // failure.
                connection_.reply(nullptr, 0, 0);
                return false;
            default:
                throw job::HostError("Unknown audio command.");
        }
    }

    void processAudio(std::uint32_t command, std::uint32_t frames) {
        job::require(frames >= 1 && frames <= kMaxFrames, "Invalid streaming block size.");
        std::int64_t songFrame = chain::kNoSongFrame;
        // Commands 7 and 8 carry the song position in seconds as a double before the samples; at
        // 48 kHz, 1.5 s becomes frame 72000.
        if (command == 7 || command == 8) {
            double seconds = 0;
            job::require(connection_.read(&seconds, sizeof seconds), "Incomplete audio packet.");
            job::require(std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxSongSeconds, "Invalid song position.");
            songFrame = std::llround(seconds * rate_);
        }
        const bool sidechain = command == 6 || command == 8;
        // Samples arrive planar, one channel after another: left and right, then for commands 6
        // and 8 the key's left and right, at offsets 0, frames, 2·frames and 3·frames.
        const std::size_t channels = sidechain ? 4 : 2;
        const std::size_t samples = channels * frames;
        job::require(connection_.read(input_, samples * sizeof(float)), "Incomplete audio packet.");
        // Any non-finite sample fails the session before the engine sees the block.
        for (std::size_t i = 0; i < samples; ++i) job::require(std::isfinite(input_[i]), "Invalid input audio.");

        float* outputLeft = output_ + 1;
        float* outputRight = output_ + 1 + frames;
        const std::uint32_t latency =
            engine_.process(input_, input_ + frames, sidechain ? input_ + 2 * frames : nullptr,
                            sidechain ? input_ + 3 * frames : nullptr, outputLeft, outputRight, frames, position_,
                            songFrame);
        // The running position counts every processed frame, whatever song position the client
        // sends.
        position_ += frames;
        // The engine's latency is copied bit for bit into the first float slot; a 1024-frame reply
        // is (1 + 2048) × 4 = 8196 bytes.
        std::memcpy(output_, &latency, sizeof latency);
        job::require(connection_.reply(output_, static_cast<std::uint32_t>((1 + 2 * frames) * sizeof(float)), 0),
                "Audio connection closed.");
    }

    void queueChainCommand(std::uint32_t command, std::uint32_t length) {
        job::require(length >= 1 && length <= (command == 2 ? kMaxSlotIdBytes : kMaxUpdateBytes), "Invalid chain command.");
        // The buffer only grows, so it keeps the size of the largest payload seen so far, up to 64
        // MiB.
        if (payload_.size() < length) payload_.resize(length);
        job::require(connection_.read(payload_.data(), length), "Incomplete chain command.");
        const std::string text(payload_.data(), length);
        if (command == 5) {
            const nlohmann::json update = nlohmann::json::parse(text, nullptr, false);
            job::require(update.is_object(), "Invalid chain update.");
            const auto job = update.find("job");
            const auto graph = update.find("graph");
            job::require(job != update.end() && job->is_string() && chain::validChainId(job->get<std::string>()) &&
                        graph != update.end() && graph->is_object(),
                    "Invalid chain update.");
            // The update runs later on the event loop with its own copies of the folder, id and
            // graph; its result or error appears as graph-<job>.json or graph-<job>-error.json.
            editor::EventLoop::post([&engine = engine_, directory = directory_, id = job->get<std::string>(),
                             description = *graph] { applyUpdate(engine, directory, id, description); });
        } else {
            // Only ASCII is allowed, so a valid id is valid UTF-8 as well.
            job::require(chain::validChainId(text), "Invalid plugin slot.");
            editor::EventLoop::post([&editors = editors_, directory = directory_, slot = text] {
                try {
                    editors.show(slot);
                } catch (const std::exception& error) {
                    job::writeErrorFile(job::path(directory, "editor-" + slot + "-error.json"), error.what());
                }
            });
        }
        // Acknowledged once queued, before the posted work has run.
        acknowledge();
    }

    static void applyUpdate(chain::ChainEngine& engine, const std::string& directory, const std::string& job,
                            const nlohmann::json& description) {
        try {
            engine.apply(description);
            job::writeJSON(job::path(directory, "graph-" + job + ".json"), engine.report());
        } catch (const std::exception& error) {
            job::writeErrorFile(job::path(directory, "graph-" + job + "-error.json"), error.what());
        }
    }

    void sendSnapshot() {
        std::string failure;
        std::string bytes;
        bool captured = false;
        // The snapshot runs on the event loop, the thread that also applies graph updates; its
        // outcome is read as soon as call returns.
        editor::EventLoop::call([&] {
            try {
                const nlohmann::json states = engine_.snapshot();
                bytes = states.dump();
                captured = true;
            } catch (const job::HostError& error) {
                // A HostError keeps its own sentence; any other exception leads to the generic
                // capture failure below.
                failure = error.what();
            } catch (const std::exception&) {
                captured = false;
            }
        });
        if (!failure.empty()) throw job::HostError(failure);
        // The reply's length field is 32 bits, so longer text cannot be sent.
        job::require(captured && bytes.size() <= UINT32_MAX, "Could not capture plugin settings.");
        job::require(connection_.reply(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0),
                "Could not capture plugin settings.");
    }

    AudioConnection& connection_;
    double rate_;
    chain::ChainEngine& engine_;
    editor::ChainEditors& editors_;
    // Refers to runChainHost's directory argument, which outlives the session.
    const std::string& directory_;
    // Four channels of the largest request in; the latency word and two channels out.
    alignas(16) float input_[4 * kMaxFrames]{};
    alignas(16) float output_[1 + 2 * kMaxFrames]{};
    std::vector<char> payload_;
    std::int64_t position_ = 0;
};

}  // namespace

void runChainHost(const std::string& directory, double rate) {
    job::require(rate >= 8000 && rate <= 192000, "Unsupported streaming sample rate.");
    editor::EventLoop loop;
    chain::ChainEngine engine(rate, true);
    editor::ChainEditors editors(engine, directory, loop.hasDisplay());
    // When the engine removes a plug-in, its editor is removed as well.
    engine.onRemoved = [&editors](const std::string& slot) { editors.remove(slot); };
    // The initial graph is applied before the client connects, so the handshake already reports
    // it.
    engine.apply(job::readJSON(job::path(directory, "graph.json"), "Invalid plugin chain."));
    editor::RepeatingTimer timer(25, [&editors] { editors.tick(); });

    AudioConnection connection(job::path(directory, "stream.sock"), "Could not connect the vocal chain.");
    // The handshake, with status 0, is the first frame the client reads, before any request.
    const std::string handshake = engine.report().dump();
    job::require(connection.reply(handshake.data(), static_cast<std::uint32_t>(handshake.size()), 0),
            "Audio connection closed during startup.");

    auto session = std::make_unique<ChainSession>(connection, rate, engine, editors, directory);
    runSocketThread(connection, loop, timer, [&session] { session->serve(); });
    editors.removeAll();
    // The editors are destroyed before the engine, in reverse order of declaration, so the hook
    // into them is cleared first.
    engine.onRemoved = nullptr;
}

}  // namespace varelune::host::live
