#pragma once
// Live sessions belong to the page that opened them. The shell says when a page has gone (the
// window's page was replaced or closed, or a served page's event socket stayed away past its
// grace); what that page opened is then closed as vst3_stream_close closes it, since a page that
// is gone never will. At exit every session is closed and its helper ended.

#include <string_view>

#include "vst3_stream/stream_state.h"

namespace varelune::vst3_stream {

// Closes every session the page opened (each taken out of the registry, marked closed, its helper
// killed and reaped; its folder goes with the last reference) and marks the page gone, so that an
// open it still has under way closes its session instead of registering it.
void close_page(StreamState& streams, std::string_view page);  // an empty id names no page

// The page is back after it was reported gone: what it opens from now on stays open.
void page_back(StreamState& streams, std::string_view page);

// At exit: every session closed as above and no open registers from now on.
void close_all(StreamState& streams);

}  // namespace varelune::vst3_stream
