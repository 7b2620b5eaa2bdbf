#include "live/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varelune::host::live {

namespace {

// Low among real-time threads: above every ordinary thread, below the sound server's and the
// kernel's interrupt threads, which the chain's replies wait on.
constexpr rlim_t kFifoPriority = 10;
// The raise asked for when only a nice value is allowed.
constexpr int kRaisedNice = -10;

rlim_t softLimit(int resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 ? limit.rlim_cur : 0;
}

}  // namespace

PriorityRequest priorityFor(rlim_t realtimeLimit, rlim_t niceLimit) {
    PriorityRequest request;
    request.fifoPriority = static_cast<int>(std::min(realtimeLimit, kFifoPriority));
    // The nice limit is 20 minus the lowest nice value the process may take.
    const int lowest = 20 - static_cast<int>(std::min<rlim_t>(niceLimit, 40));
    request.nice = std::min(0, std::max(kRaisedNice, lowest));
    return request;
}

void raiseThreadPriority() {
    const PriorityRequest request = priorityFor(softLimit(RLIMIT_RTPRIO), softLimit(RLIMIT_NICE));
    if (request.fifoPriority > 0) {
        sched_param parameter{};
        parameter.sched_priority = request.fifoPriority;
        // A process a plug-in starts does not inherit the real-time class.
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameter) == 0) return;
    }
    if (request.nice == 0) return;
    const id_t thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0 || request.nice >= current) return;
    ::setpriority(PRIO_PROCESS, thread, request.nice);
}

}  // namespace varelune::host::live
