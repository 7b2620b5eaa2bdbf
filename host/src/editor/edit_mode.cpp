/*
 * Runs the edit job. One window holds the plug-in's editor view, four buttons wired to play,
 * restart, apply and cancel, and a status label. LivePlayback plays the vocal through the host
 * while a 33 ms timer drives tick. Apply stops playback, writes diagnostics and the host's
 * captured state to result.json, then calls end, which in runEdit stops the event loop. Cancel
 * does the same without saving state. runEdit then calls close and maps accepted to exit status 0
 * or 2.
 */
#include "editor/edit_mode.h"

#include "job/host_error.h"
#include "job/job_files.h"

#include <cmath>
#include <cstdio>

namespace varelune::host::editor {

namespace {

constexpr int kMinimumWidth = 700;
constexpr int kMinimumHeight = 400;

}  // namespace

EditorActions::EditorActions(instance::Host& host, double startSeconds, bool display, std::function<void()> end)
    : host_(host), end_(std::move(end)) {
    job::require(createEditorView(host), "Nectar's native editor is unavailable.");
    if (!display) {
        // The created view is dropped so the host keeps no view without a window.
        host.view = nullptr;
        throw job::HostError("Nectar's editor could not attach.");
    }
    const auto [width, height] = editorSize(host, kMinimumWidth, kMinimumHeight);
    window_ = std::make_unique<PluginWindow>(
        "Nectar 4 · Varelune prototype", std::make_pair(kMinimumWidth, kMinimumHeight), width, height,
        std::vector<WindowButton>{{"Play vocal", 8, 145, [this] { play(); }},
                                  {"Restart", 158, 65, [this] { restart(); }},
                                  {"Apply", 228, 65, [this] { apply(); }},
                                  {"Cancel", 298, 65, [this] { cancel(); }}},
        WindowLabel{368, 12, 8, "Play the vocal and adjust Nectar live."}, [this] { cancel(); });
    if (!attachView(host, *window_)) {
        host.view = nullptr;
        throw job::HostError("Nectar's editor could not attach.");
    }
    // Playback starts to exist only once the view is attached.
    live_ = std::make_unique<playback::LivePlayback>(host, startSeconds);
    window_->present();
    timer_ = std::make_unique<RepeatingTimer>(33, [this] { tick(); });
}

EditorActions::~EditorActions() {
    // The timer goes first so no tick reaches destroyed playback, and the view is detached before
    // its window is destroyed.
    timer_.reset();
    live_.reset();
    detachView(host_);
    window_.reset();
}

void EditorActions::play() {
    try {
        if (!live_->playing()) {
            live_->play();
            setPlayTitle("Pause");
        } else {
            live_->stopAndWait();
            setPlayTitle("Play vocal");
            setStatus("Paused · adjust controls and resume.");
        }
    } catch (const std::exception& error) {
        setStatus(error.what());
    }
}

void EditorActions::restart() {
    try {
        live_->restart();
        setPlayTitle("Pause");
    } catch (const std::exception& error) {
        setStatus(error.what());
    }
}

void EditorActions::apply() {
    // Any failure leaves accepted_ false and the window open with the error shown. The timer stops
    // only once result.json is written.
    try {
        live_->stopAndWait();
        live_->writeDiagnostics();
        job::writeJSON(job::path(host_.directory, "result.json"), host_.capture().toJSON());
        accepted_ = true;
        timer_->invalidate();
        if (end_) end_();
    } catch (const std::exception& error) {
        setStatus(error.what());
    }
}

void EditorActions::cancel() {
    live_->stopAndWait();
    try {
        // A diagnostics failure is swallowed, so cancelling still ends the job.
        live_->writeDiagnostics();
    } catch (const std::exception&) {
        // Cancelling never fails for the sake of the measurements.
    }
    timer_->invalidate();
    accepted_ = false;
    if (end_) end_();
}

void EditorActions::tick() {
    host_.updateController();
    if (live_->failed()) {
        live_->stopAndWait();
        setPlayTitle("Play vocal");
        setStatus("Audio stopped. Close and reopen Nectar.");
        return;
    }
    // Reaching the end while playing stops once; later ticks see playback stopped.
    if (live_->ended() && live_->playing()) {
        live_->stopAndWait();
        setStatus("End of vocal · Restart to listen again.");
    }
    if (live_->playing()) {
        // For example, position 4410000 at 44100 Hz gives 100 s, shown as "01:40.00".
        const double seconds = static_cast<double>(live_->position()) / live_->sampleRate();
        const int minutes = static_cast<int>(seconds / 60.0);
        char text[64];
        std::snprintf(text, sizeof text, "Live vocal · %02d:%05.2f · half volume", minutes, std::fmod(seconds, 60.0));
        setStatus(text);
    } else if (host_.processBlock(0, 0, false)) {
        setPlayTitle("Play vocal");
    } else {
        live_->markFailed();
    }
}

void EditorActions::close() {
    timer_->invalidate();
    live_->pause();
    window_->hide();
}

int runEdit(instance::Host& host, double startSeconds, bool playAtOnce) {
    EventLoop loop;
    EditorActions actions(host, startSeconds, loop.hasDisplay(), [&loop] { loop.stop(); });
    if (playAtOnce) actions.play();
    loop.run();
    // Runs after the loop returns; pausing here may end the process with status 3.
    actions.close();
    return actions.accepted() ? 0 : 2;
}

}  // namespace varelune::host::editor
