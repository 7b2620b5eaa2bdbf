/*
 * Looks up an open session by id under the registry lock and returns a new shared reference to it,
 * or NOT_ACTIVE when no session has that id.
 */
#include "vst3_stream/stream_state.h"

namespace varelune::vst3_stream {

AppResult<std::shared_ptr<LiveSession>> StreamState::get(std::uint32_t id) const {
    const std::lock_guard held(open_sessions->lock);
    auto found = open_sessions->sessions.find(id);
    if (found == open_sessions->sessions.end()) return fail(NOT_ACTIVE);
    return found->second;
}

}  // namespace varelune::vst3_stream
