// The Linux run loop a plug-in view expects from its frame, on the main thread's GLib loop.
#include "instance/plugin_host.h"

#include <glib-unix.h>
#include <glib.h>

namespace varelune::host::instance {

using namespace Steinberg;

namespace {

// Removes every source registered for the handler; false when there was none.
template <typename Source, typename Handler>
bool removeSources(std::vector<Source>& sources, Handler* handler) {
    // The GLib source is removed before the entry is erased, so GLib no longer calls the handler
    // once erasing drops the IPtr reference. Every entry for the same handler goes, duplicates
    // included.
    bool found = false;
    for (auto it = sources.begin(); it != sources.end();) {
        // Matches by raw pointer identity, the same pointer the view passed when it registered.
        if (it->handler.get() == handler) {
            g_source_remove(it->source);
            it = sources.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

}  // namespace

Frame::Frame() { FUNKNOWN_CTOR }

Frame::~Frame() {
    // Sources the view did not unregister must not call into it once it is gone.
    for (const EventSource& event : events_) g_source_remove(event.source);
    for (const TimerSource& timer : timers_) g_source_remove(timer.source);
    FUNKNOWN_DTOR
}

// GLib hands back the raw handler pointer given to g_unix_fd_add. The IPtr kept in events_ holds
// it alive for as long as the source exists.
int Frame::eventReady(int fd, unsigned, void* handler) {
    static_cast<Linux::IEventHandler*>(handler)->onFDIsSet(fd);
    // The source keeps firing until unregisterEventHandler or the Frame's destructor removes it.
    return G_SOURCE_CONTINUE;
}

int Frame::timerFired(void* handler) {
    static_cast<Linux::ITimerHandler*>(handler)->onTimer();
    return G_SOURCE_CONTINUE;
}

tresult PLUGIN_API Frame::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) {
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    // Hang-up and error are watched as well as input, so the handler also hears about a descriptor
    // that closed or failed.
    const auto condition = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);
    const unsigned source =
        g_unix_fd_add(fd, condition, reinterpret_cast<GUnixFDSourceFunc>(&Frame::eventReady), handler);
    // Storing an IPtr adds a reference that lasts until removeSources erases the entry.
    events_.push_back(EventSource{IPtr<Linux::IEventHandler>(handler), fd, source});
    return kResultOk;
}

tresult PLUGIN_API Frame::unregisterEventHandler(Linux::IEventHandler* handler) {
    return removeSources(events_, handler) ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API Frame::registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) {
    if (handler == nullptr || milliseconds == 0) return kInvalidArgument;
    // Zero intervals were rejected above, and longer ones are capped to what a guint can hold.
    const unsigned source = g_timeout_add(static_cast<guint>(std::min<Linux::TimerInterval>(milliseconds, G_MAXUINT)),
                                          reinterpret_cast<GSourceFunc>(&Frame::timerFired), handler);
    timers_.push_back(TimerSource{IPtr<Linux::ITimerHandler>(handler), source});
    return kResultOk;
}

tresult PLUGIN_API Frame::unregisterTimer(Linux::ITimerHandler* handler) {
    // kInvalidArgument when the handler had no timer registered.
    return removeSources(timers_, handler) ? kResultOk : kInvalidArgument;
}

}  // namespace varelune::host::instance
