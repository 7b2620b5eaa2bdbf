#pragma once
// The managed voice-conversion state. Empty until voice conversion is built: no running job, no
// worker process.

namespace varelune::rvc {

struct RvcState {
    // Cancels every running conversion and ends the worker process; blocks until it is gone.
    // Nothing runs yet, so there is nothing to end.
    void shutdown() {}
};

}  // namespace varelune::rvc
