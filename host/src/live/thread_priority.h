#pragma once

#include <sys/resource.h>

namespace varelune::host::live {

// The name the live session's socket thread carries (the audio of a live chain is processed on it).
inline constexpr const char* kSocketThreadName = "live-socket";

// What a live thread asks for under the user's limits: SCHED_FIFO at fifoPriority (0: not allowed),
// else the nice value (0: no raise allowed).
struct PriorityRequest {
    int fifoPriority = 0;
    int nice = 0;
};

// From the soft limits of RLIMIT_RTPRIO and RLIMIT_NICE.
PriorityRequest priorityFor(rlim_t realtimeLimit, rlim_t niceLimit);

// Asks for the calling thread to run ahead of ordinary work: SCHED_FIFO at a low priority when
// RLIMIT_RTPRIO allows one, else a raised nice value as far as RLIMIT_NICE allows. A refusal leaves
// the thread as it was and says nothing: the session runs without it, and standard error keeps only
// a failed session's reason.
void raiseThreadPriority();

}  // namespace varelune::host::live
