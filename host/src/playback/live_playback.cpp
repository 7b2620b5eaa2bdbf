/*
 * Plays the host's vocal through a plug-in in real time. The constructor copies the vocal into
 * contiguous per-channel storage, clamps the start frame and opens an output: a PortAudio stream
 * on the default device, or a thread that imitates one. Each output callback calls pull, which
 * feeds the plug-in block by block, fades in, scales and clamps the result, and marks playback as
 * ended or failed. play, pause, restart and stopAndWait run on the main thread and coordinate with
 * pull through atomic flags and a count of callbacks in progress.
 */
#include "playback/live_playback.h"

#include "job/host_error.h"
#include "job/job_files.h"

#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace varelune::host::playback {

namespace {

// Buffer length of the imitation device, which also sizes its two channel arrays.
constexpr std::uint32_t kNullDeviceFrames = 512;

std::uint64_t monotonicNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// No sound card: a thread asks for one buffer every buffer period, as a device would.
class NullOutput : public AudioOutput {
public:
    NullOutput(LivePlayback& playback, double rate) : playback_(playback), rate_(rate) {}
    ~NullOutput() override {
        active_ = false;
        if (thread_.joinable()) thread_.join();
    }

    void start() override {
        // A thread left by an earlier start is joined before replacement, because assigning to a
        // joinable std::thread terminates the program.
        if (thread_.joinable()) thread_.join();
        active_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void stop() override { active_ = false; }

private:
    void run() {
        // At 48000 Hz, 512 frames give a period of about 10.67 ms.
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(kNullDeviceFrames / rate_ * 1e9));
        auto next = std::chrono::steady_clock::now();
        float* buffers[2] = {left_, right_};
        bool silence = false;
        while (active_) {
            playback_.pull(silence, kNullDeviceFrames, buffers, 2, sizeof left_);
            // Deadlines advance from a fixed start rather than from now, so a slow pull shortens
            // the next sleep instead of drifting the rate; a pull longer than a period makes
            // sleep_until return at once.
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    LivePlayback& playback_;
    double rate_;
    std::atomic<bool> active_{false};
    std::thread thread_;
    float left_[kNullDeviceFrames]{};
    float right_[kNullDeviceFrames]{};
};

// The default output device through PortAudio: non-interleaved stereo float.
class PortAudioOutput : public AudioOutput {
public:
    PortAudioOutput(LivePlayback& playback, double rate, PaDeviceIndex device) : playback_(playback) {
        PaStreamParameters parameters{};
        parameters.device = device;
        parameters.channelCount = 2;
        parameters.sampleFormat = paFloat32 | paNonInterleaved;
        // openOutput has already checked that this device's info is not null.
        parameters.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowOutputLatency;
        // The open error is kept instead of thrown so that start can raise it with PortAudio's
        // text; a failed open leaves stream_ null.
        openError_ = Pa_OpenStream(&stream_, nullptr, &parameters, rate, paFramesPerBufferUnspecified, paNoFlag,
                                   &PortAudioOutput::callback, this);
        if (openError_ != paNoError) stream_ = nullptr;
    }
    ~PortAudioOutput() override {
        if (stream_ != nullptr) {
            // Abort rather than stop, so buffers already queued are not waited for.
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    void start() override {
        PaError error = openError_;
        // With no stream, error still holds the open failure, so start raises that.
        if (stream_ != nullptr) error = Pa_StartStream(stream_);
        if (error != paNoError) {
            const char* text = Pa_GetErrorText(error);
            throw job::HostError(text != nullptr && *text != '\0' ? text : "Could not start live playback.");
        }
    }

    void stop() override {
        // Only an active stream is aborted, so stop may be called again or after a failed start.
        if (stream_ != nullptr && Pa_IsStreamActive(stream_) == 1) Pa_AbortStream(stream_);
    }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self) {
        // With paNonInterleaved the output pointer is an array holding one buffer per channel.
        auto* buffers = static_cast<float* const*>(output);
        bool silence = false;
        static_cast<PortAudioOutput*>(self)->playback_.pull(silence, static_cast<std::uint32_t>(frames), buffers, 2,
                                                            frames * sizeof(float));
        return paContinue;
    }

    LivePlayback& playback_;
    PaStream* stream_ = nullptr;
    PaError openError_ = paNoError;
};

// PortAudio is started only here, in edit mode: its start-up writes many lines of ALSA and JACK
// chatter to standard error, which the other modes keep clean.
std::unique_ptr<AudioOutput> openOutput(LivePlayback& playback, double rate) {
    // Any non-empty value of this variable forces the null output and skips PortAudio entirely.
    const char* forced = std::getenv("ORRINEX_NULL_AUDIO");
    if (forced == nullptr || *forced == '\0') {
        // Being a function-local static, Pa_Initialize runs at most once per process, and a
        // failure is remembered, so later calls go straight to the null output.
        static const bool initialised = Pa_Initialize() == paNoError;
        if (initialised) {
            const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
            if (device != paNoDevice && Pa_GetDeviceInfo(device) != nullptr) {
                return std::make_unique<PortAudioOutput>(playback, rate, device);
            }
        }
    }
    return std::make_unique<NullOutput>(playback, rate);
}

}  // namespace

LivePlayback::LivePlayback(instance::Host& host, double startSeconds) : host_(host) {
    const job::AudioBuffer& vocal = host.vocal;
    length_ = static_cast<std::uint32_t>(std::max<std::int64_t>(vocal.frames, 0));
    // 1.5 s at 44100 Hz gives frame 66150; NaN and negative starts fail start >= 0 and become 0,
    // and a start past the end is pulled back to the last frame.
    double start = std::trunc(startSeconds * host.sampleRate);
    if (!(start >= 0)) start = 0;
    if (length_ > 0 && start > static_cast<double>(length_ - 1)) start = static_cast<double>(length_ - 1);
    start_ = static_cast<std::int64_t>(start);
    read_ = start_;
    position_ = start_;
    diagnostics_ = std::getenv("ORRINEX_DIAGNOSTICS") != nullptr;
    // Rows are allocated once here so that pull can record them without allocating.
    if (diagnostics_) rows_.resize(kMaxMeasurements);

    // Left frames come first, then right frames at offset length_; a mono vocal stores one
    // channel, which right_ then aliases.
    channels_.resize(static_cast<std::size_t>(length_) * (vocal.channels > 1 ? 2 : 1));
    for (std::uint32_t i = 0; i < length_; ++i) {
        channels_[i] = vocal.at(i, 0);
        if (vocal.channels > 1) channels_[length_ + i] = vocal.at(i, 1);
    }
    left_ = channels_.data();
    right_ = vocal.channels > 1 ? channels_.data() + length_ : left_;
    output_ = openOutput(*this, host.sampleRate);
}

LivePlayback::~LivePlayback() {
    stopAndWait();
    output_.reset();
}

void LivePlayback::stopAndWait() {
    running_ = false;
    // When not playing and no callback is inside pull, the output is just stopped, with no
    // watchdog.
    if (!playing_ && inCallback_.load() == 0) {
        // Nothing to stop: the output is not running (the controls ask again on every tick after a
        // failure).
        output_->stop();
        return;
    }
    std::atomic<bool> stopped{false};
    // The output's own stop may block on a callback that never returns; the watchdog runs beside it.
    std::thread watchdog([&stopped, this] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!stopped.load()) {
            // After 3 s the process writes its line with write and leaves through _Exit, which
            // skips destructors and atexit handlers that could block on the hung callback.
            if (std::chrono::steady_clock::now() > deadline) {
                static const char line[] = "Nectar did not stop its audio callback.\n";
                const ssize_t written = ::write(2, line, sizeof line - 1);
                (void)written;
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    output_->stop();
    while (inCallback_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stopped = true;
    watchdog.join();
    // playing_ is cleared only after every callback has left pull.
    playing_ = false;
}

void LivePlayback::play() {
    if (playing_) return;
    // Once failed, play refuses for good; a failed restart lands here too.
    job::require(!failed_.load(), "Live audio stopped unexpectedly. Close and reopen Nectar.");
    // A finished playback starts over from the original start frame, while a paused one resumes
    // where it stopped.
    if (ended_.load()) {
        read_ = start_;
        ended_ = false;
    }
    // Resetting played_ restarts the fade-in on every play, including a resume after pause.
    played_ = 0;
    running_ = true;
    try {
        output_->start();
    } catch (const job::HostError&) {
        // Unwinding clears running_ and leaves playing_ false before the error propagates.
        stopAndWait();
        throw;
    }
    playing_ = true;
}

void LivePlayback::restart() {
    stopAndWait();
    // The plug-in's state is captured before it is stopped and restored after, so a restart keeps
    // its parameters while the processor starts afresh.
    const nlohmann::json state = host_.capture().toJSON();
    host_.stop();
    try {
        host_.restore(state);
        host_.start();
    } catch (const job::HostError&) {
        // A plug-in left stopped or half restored must not be fed again.
        failed_ = true;
        throw;
    }
    read_ = start_;
    position_ = start_;
    ended_ = false;
    play();
}

bool LivePlayback::pull(bool& silence, std::uint32_t frames, float* const* buffers, std::size_t bufferCount,
                        std::size_t bufferBytes) {
    // The count rises before any check, so stopAndWait sees this call at once; every return path
    // below lowers it again.
    inCallback_.fetch_add(1);
    for (std::size_t b = 0; b < bufferCount; ++b) {
        // Zeroing first means every early return leaves silence.
        if (buffers[b] != nullptr) std::memset(buffers[b], 0, bufferBytes);
    }
    silence = true;
    if (!running_.load() || ended_.load() || failed_.load()) {
        inCallback_.fetch_sub(1);
        return true;
    }
    // An output that is not two full-size channels counts as a failure and is not written to.
    if (bufferCount != 2 || buffers[0] == nullptr || buffers[1] == nullptr ||
        bufferBytes < static_cast<std::size_t>(frames) * sizeof(float)) {
        failed_ = true;
        inCallback_.fetch_sub(1);
        return true;
    }
    const std::uint64_t began = monotonicNanos();
    const std::uint64_t deliveredBefore = host_.handler->delivered.load();
    const double rate = host_.sampleRate;
    // 5 ms of frames, for example 240 at 48000 Hz.
    const double fadeFrames = rate * 0.005;
    // Processing runs 2 s past the vocal, fed with zeros so tails can play out; a 48000-frame
    // vocal at 48000 Hz ends at frame 144000.
    const auto endFrame = static_cast<std::int64_t>(length_) + static_cast<std::int64_t>(std::floor(2.0 * rate));
    double inputPower = 0;
    double outputPower = 0;
    std::uint32_t done = 0;
    bool failed = false;
    float* left = buffers[0];
    float* right = buffers[1];
    while (done < frames) {
        const int n = static_cast<int>(std::min<std::uint32_t>(instance::kBlockFrames, frames - done));
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = read_ + i;
            // Frames before 0 or past the vocal's end read as silence.
            const bool inside = at >= 0 && at < static_cast<std::int64_t>(length_);
            const float l = inside ? left_[at] : 0.0f;
            const float r = inside ? right_[at] : 0.0f;
            host_.inputLeft[i] = l;
            host_.inputRight[i] = r;
            inputPower += static_cast<double>(l) * l + static_cast<double>(r) * r;
        }
        if (!host_.processBlock(n, read_, true)) {
            failed = true;
            break;
        }
        for (int i = 0; i < n; ++i) {
            ++played_;
            // Gain ramps linearly to full over fadeFrames and is then halved; at 48000 Hz, frame
            // 120 of a play gets 0.25.
            const double gain = std::min(static_cast<double>(played_) / fadeFrames, 1.0) * 0.5;
            const float wetLeft = host_.outputLeft[i];
            const float wetRight = host_.outputRight[i];
            // One non-finite sample fails the whole callback: the loop stops after this block and
            // everything written is replaced by silence.
            if (!std::isfinite(wetLeft) || !std::isfinite(wetRight)) failed = true;
            const float outLeft = std::clamp(static_cast<float>(wetLeft * gain), -0.98f, 0.98f);
            const float outRight = std::clamp(static_cast<float>(wetRight * gain), -0.98f, 0.98f);
            left[done + static_cast<std::uint32_t>(i)] = outLeft;
            right[done + static_cast<std::uint32_t>(i)] = outRight;
            outputPower += static_cast<double>(outLeft) * outLeft + static_cast<double>(outRight) * outRight;
        }
        read_ += n;
        processed_ += n;
        done += static_cast<std::uint32_t>(n);
        if (failed) break;
        // Checked after each block, so the last block may run past endFrame by less than
        // kBlockFrames; the callback's remaining frames stay zero.
        if (read_ >= endFrame) {
            ended_ = true;
            break;
        }
    }
    if (failed) {
        failed_ = true;
        // Already-written output is discarded so a failing plug-in is never heard, and silence
        // stays true.
        std::memset(left, 0, static_cast<std::size_t>(frames) * sizeof(float));
        std::memset(right, 0, static_cast<std::size_t>(frames) * sizeof(float));
    } else {
        silence = false;
    }
    // position_ stops at the vocal's length while the tail plays.
    position_ = std::min<std::int64_t>(length_, read_);
    ++callbacks_;
    const std::uint64_t nanos = monotonicNanos() - began;
    maxNanos_ = std::max(maxNanos_, nanos);
    // Over budget means the callback took longer than the audio it produced lasts, for example
    // more than 10.67 ms for 512 frames at 48000 Hz.
    if (static_cast<double>(nanos) > frames / rate * 1e9) ++overBudget_;
    // Recording stops without notice once all kMaxMeasurements rows are filled.
    if (diagnostics_ && rowsUsed_ < kMaxMeasurements) {
        rows_[rowsUsed_++] = Measurement{processed_, done, inputPower, outputPower,
                                         host_.handler->delivered.load() - deliveredBefore, nanos};
    }
    inCallback_.fetch_sub(1);
    return true;
}

void LivePlayback::writeDiagnostics() {
    if (!diagnostics_) return;
    // Refused while playing, since pull updates the rows and counters on the output thread without
    // locks.
    job::require(!playing_, "Stop audio before writing diagnostics.");
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < rowsUsed_; ++i) {
        const Measurement& row = rows_[i];
        rows.push_back({{"frame", row.frame},
                        {"count", row.count},
                        {"inputPower", row.inputPower},
                        {"outputPower", row.outputPower},
                        {"edits", row.edits},
                        {"nanos", row.nanos}});
    }
    job::writeJSON(job::path(host_.directory, "realtime-metrics.json"), nlohmann::json{{"sampleRate", host_.sampleRate},
                                                                              {"callbacks", callbacks_},
                                                                              {"overBudget", overBudget_},
                                                                              {"maxNanos", maxNanos_},
                                                                              {"failed", failed_.load()},
                                                                              {"rows", rows}});
}

}  // namespace varelune::host::playback
