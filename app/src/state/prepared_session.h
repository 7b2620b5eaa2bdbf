#pragma once
// A session file read by prepare_session, waiting under its ticket for activate_session.

namespace varelune::state {

struct PreparedSession {};

}  // namespace varelune::state
