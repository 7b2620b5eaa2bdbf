#pragma once

#include "instance/plugin_host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varelune::host::playback {

// One callback that produced audio, as recorded for "realtime-metrics.json".
struct Measurement {
    std::int64_t frame = 0;       // frames processed after the callback
    std::uint32_t count = 0;      // frames processed in it
    double inputPower = 0;        // sum of the squared input samples of both channels
    double outputPower = 0;       // sum of the squared output samples
    std::uint64_t edits = 0;      // parameter values handed to the processor during it
    std::uint64_t nanos = 0;      // its duration
};

inline constexpr std::size_t kMaxMeasurements = 32768;

class LivePlayback;

// The sound output that pulls audio from a LivePlayback: PortAudio's default output device, or a
// null device (a thread pulling once every buffer period) when there is none. stop() returns
// without waiting for a callback in progress: a plug-in that hangs must not hang the caller too.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Raises the engine's description of the failure, or "Could not start live playback.".
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Plays the job's vocal through the Host of "Nectar 4" in real time at half volume, from a start
// position, while its editor is open. A plug-in failure never reaches the output: the playback falls
// silent and reports failed. Main thread, except pull(), which runs on the output's thread.
class LivePlayback {
public:
    LivePlayback(instance::Host& host, double startSeconds);
    ~LivePlayback();
    LivePlayback(const LivePlayback&) = delete;
    LivePlayback& operator=(const LivePlayback&) = delete;

    void play();
    void pause() { stopAndWait(); }
    void restart();
    void writeDiagnostics();
    // Stops the output and waits for a callback in progress; when one is still running 3 s after the
    // stop, the helper ends at once with status 3.
    void stopAndWait();

    // The output's render callback: fills two channel buffers of at least frames floats each.
    // Never raises and allocates nothing. Returns true (the callback always succeeds).
    bool pull(bool& silence, std::uint32_t frames, float* const* buffers, std::size_t bufferCount,
              std::size_t bufferBytes);

    bool playing() const { return playing_; }
    bool ended() const { return ended_.load(); }
    bool failed() const { return failed_.load(); }
    void markFailed() { failed_.store(true); }
    std::int64_t position() const { return position_.load(); }
    double sampleRate() const { return host_.sampleRate; }

private:
    instance::Host& host_;
    std::unique_ptr<AudioOutput> output_;
    std::atomic<bool> running_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint32_t> inCallback_{0};
    std::atomic<std::int64_t> position_{0};
    std::uint32_t length_ = 0;
    const float* left_ = nullptr;
    const float* right_ = nullptr;
    std::vector<float> channels_;
    std::int64_t start_ = 0;
    std::int64_t read_ = 0;
    std::int64_t processed_ = 0;
    std::uint64_t played_ = 0;
    bool playing_ = false;
    bool diagnostics_ = false;
    std::vector<Measurement> rows_;
    std::size_t rowsUsed_ = 0;
    std::uint64_t callbacks_ = 0;
    std::uint64_t overBudget_ = 0;
    std::uint64_t maxNanos_ = 0;
};

}  // namespace varelune::host::playback
