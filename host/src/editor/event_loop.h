#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace varelune::host::editor {

// The main thread's event loop: a GLib loop that also runs GTK windows when a display could be
// opened. Everything touching plug-in windows, loading or state capture runs here.
class EventLoop {
public:
    // Forces GTK onto X11 (plug-in views attach to an X11 window id) and opens the display when there
    // is one; without a display the loop still runs, and windows cannot be made.
    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool hasDisplay() const { return display_; }
    // Runs until stop(); main thread.
    void run();
    // Any thread: queues the stop, so a stop asked before run() starts still ends it.
    void stop();

    // Queues work to the main thread without waiting. Exceptions must not leave the work.
    static void post(std::function<void()> work);
    // Runs work on the main thread and waits until it is done; on the main thread, at once.
    static void call(const std::function<void()>& work);

private:
    static inline std::thread::id mainThread_;
    bool display_ = false;
    GMainLoop* loop_ = nullptr;
};

// A repeating timer on the main loop, stopped by invalidate() or destruction.
class RepeatingTimer {
public:
    RepeatingTimer(unsigned milliseconds, std::function<void()> tick);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void invalidate();

private:
    static int fire(void* self);
    std::function<void()> tick_;
    unsigned source_ = 0;
};

}  // namespace varelune::host::editor
