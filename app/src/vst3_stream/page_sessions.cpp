/*
 * Closes live sessions by the page that owns them, or all of them at exit. Each entry point moves
 * the sessions out of the registry while holding its lock, then hands them to close_each once the
 * lock is released. close_each marks each session closed and stops its helper. close_page records
 * the page in gone_pages and close_all sets closing under that same lock, so an open still under
 * way sees the mark. page_back only removes the page's mark.
 */
#include "vst3_stream/page_sessions.h"

#include <memory>
#include <string>
#include <vector>

#include "vst3_stream/live_chain.h"

namespace varelune::vst3_stream {

namespace {

// The helpers are ended outside the registry's lock: killing and reaping may take a moment.
void close_each(std::vector<std::shared_ptr<LiveSession>> sessions) {
    for (auto& session : sessions) {
        // closed is set before stop_helper runs, so the session already reads as closed while its
        // helper is being ended.
        session->closed = true;
        stop_helper(*session);
        // Drops this loop's reference; the session object lasts only as long as some other holder
        // still keeps one.
        session.reset();
    }
}

}  // namespace

void close_page(StreamState& streams, std::string_view page) {
    // An empty id closes nothing and leaves gone_pages untouched.
    if (page.empty()) return;
    std::vector<std::shared_ptr<LiveSession>> owned;
    {
        const std::lock_guard held(streams.open_sessions->lock);
        auto& registry = *streams.open_sessions;
        // The page is marked gone under the same lock as the removal, so an open that registers
        // afterwards finds the mark rather than an empty slot.
        registry.gone_pages.emplace(page);
        for (auto it = registry.sessions.begin(); it != registry.sessions.end();) {
            if (it->second->owner == page) {
                // Moved out before the erase, so the helper can be stopped after the lock is
                // released.
                owned.push_back(std::move(it->second));
                it = registry.sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    close_each(std::move(owned));
}

void page_back(StreamState& streams, std::string_view page) {
    const std::lock_guard held(streams.open_sessions->lock);
    auto& gone = streams.open_sessions->gone_pages;
    // A page that was never marked gone is left as it is.
    if (auto found = gone.find(page); found != gone.end()) gone.erase(found);
}

void close_all(StreamState& streams) {
    std::vector<std::shared_ptr<LiveSession>> all;
    {
        const std::lock_guard held(streams.open_sessions->lock);
        auto& registry = *streams.open_sessions;
        // closing is set and the map emptied under one lock, so an open cannot slip in between the
        // two steps.
        registry.closing = true;
        for (auto& [id, session] : registry.sessions) all.push_back(std::move(session));
        registry.sessions.clear();
    }
    close_each(std::move(all));
}

}  // namespace varelune::vst3_stream
