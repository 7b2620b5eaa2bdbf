#include "editor/event_loop.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

namespace varelune::host::editor {

namespace {

gboolean runPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

EventLoop::EventLoop() {
    mainThread_ = std::this_thread::get_id();
    // Plug-in editors on Linux embed into X11 windows only; a Wayland session still offers X11
    // through its compatibility server.
    gdk_set_allowed_backends("x11");
    display_ = gtk_init_check(nullptr, nullptr) != FALSE;
    loop_ = g_main_loop_new(nullptr, FALSE);
}

EventLoop::~EventLoop() { g_main_loop_unref(loop_); }

void EventLoop::run() { g_main_loop_run(loop_); }

void EventLoop::stop() {
    GMainLoop* loop = loop_;
    post([loop] { g_main_loop_quit(loop); });
    g_main_context_wakeup(nullptr);
}

void EventLoop::post(std::function<void()> work) {
    // Always a queued source: g_main_context_invoke would run the work on the calling thread itself
    // whenever the main thread is not inside the loop at that moment (before run() or after it).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, new std::function<void()>(std::move(work)), deletePosted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void EventLoop::call(const std::function<void()>& work) {
    if (std::this_thread::get_id() == mainThread_) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    post([&] {
        work();
        std::lock_guard<std::mutex> guard(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock<std::mutex> guard(mutex);
    finished.wait(guard, [&] { return done; });
}

RepeatingTimer::RepeatingTimer(unsigned milliseconds, std::function<void()> tick) : tick_(std::move(tick)) {
    source_ = g_timeout_add(milliseconds, reinterpret_cast<GSourceFunc>(&RepeatingTimer::fire), this);
}

RepeatingTimer::~RepeatingTimer() { invalidate(); }

void RepeatingTimer::invalidate() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
}

int RepeatingTimer::fire(void* self) {
    static_cast<RepeatingTimer*>(self)->tick_();
    return G_SOURCE_CONTINUE;
}

}  // namespace varelune::host::editor
