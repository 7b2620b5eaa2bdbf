#pragma once

#include "editor/event_loop.h"
#include "editor/plugin_window.h"
#include "instance/plugin_host.h"
#include "playback/live_playback.h"

#include <functional>
#include <memory>
#include <string>

namespace varelune::host::editor {

// The "edit" job's window: the plug-in's editor with Play/Pause, Restart, Apply and Cancel above
// it, playing the vocal through the plug-in live. Main thread.
class EditorActions {
public:
    // Builds the editor view, the window, the playback and the 33 ms timer; raises "Nectar's native
    // editor is unavailable." or "Nectar's editor could not attach.". end() is called when Apply or
    // Cancel finished the job.
    EditorActions(instance::Host& host, double startSeconds, bool display, std::function<void()> end);
    ~EditorActions();
    EditorActions(const EditorActions&) = delete;
    EditorActions& operator=(const EditorActions&) = delete;

    void play();
    void restart();
    void apply();
    void cancel();
    void tick();
    // The end of the job: timer stopped, playback paused (which may end the process with status
    // 3), window hidden, view detached.
    void close();

    bool accepted() const { return accepted_; }
    playback::LivePlayback& live() { return *live_; }
    PluginWindow& window() { return *window_; }

private:
    void setStatus(const std::string& text) { window_->setLabel(text); }
    void setPlayTitle(const std::string& text) { window_->setButtonTitle(0, text); }

    instance::Host& host_;
    std::function<void()> end_;
    std::unique_ptr<PluginWindow> window_;
    std::unique_ptr<playback::LivePlayback> live_;
    std::unique_ptr<RepeatingTimer> timer_;
    bool accepted_ = false;
};

// The whole "edit" job; returns the exit status (0 applied, 2 cancelled).
int runEdit(instance::Host& host, double startSeconds, bool playAtOnce);

}  // namespace varelune::host::editor
