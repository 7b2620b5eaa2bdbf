#include "live/thread_priority.h"
#include "live_client.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varelune::host::testing {
namespace {

namespace fs = std::filesystem;

// Sets a resource limit of this process for the helpers it starts, and puts the old one back.
class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t value) : resource_(resource) {
        ::getrlimit(resource_, &saved_);
        rlimit wanted{value, std::max(value, saved_.rlim_max)};
        set_ = ::setrlimit(resource_, &wanted) == 0;
    }
    ~ScopedLimit() { ::setrlimit(resource_, &saved_); }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;
    bool set() const { return set_; }

private:
    int resource_;
    rlimit saved_{};
    bool set_ = false;
};

struct Scheduling {
    bool found = false;
    int policy = -1;
    int realtimePriority = -1;
    int nice = 0;
};

// The socket thread's class as the kernel reports it in /proc/<pid>/task/<tid>/stat.
Scheduling socketThread(int pid) {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != live::kSocketThreadName) continue;
        std::ifstream statFile(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // The fields after the name in parentheses start with the third, the state.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{"", "", ""};
        for (std::string value; fields >> value;) values.push_back(value);
        Scheduling found;
        found.found = values.size() > 41;
        if (!found.found) return found;
        found.nice = std::stoi(values[19]);
        found.realtimePriority = std::stoi(values[40]);
        found.policy = std::stoi(values[41]);
        return found;
    }
    return {};
}

TEST(ThreadPriority, TheRequestFollowsTheLimits) {
    struct Case {
        rlim_t realtime;  // RLIMIT_RTPRIO
        rlim_t nice;      // RLIMIT_NICE: 20 minus the lowest nice value allowed
        int fifoPriority;
        int niceValue;
    };
    const Case kCases[] = {
        {0, 0, 0, 0},     {0, 20, 0, 0},    {0, 21, 0, -1},  {0, 25, 0, -5}, {0, 30, 0, -10},
        {0, 40, 0, -10},  {0, RLIM_INFINITY, 0, -10},        {1, 0, 1, 0},   {5, 25, 5, -5},
        {10, 0, 10, 0},   {99, 0, 10, 0},   {RLIM_INFINITY, RLIM_INFINITY, 10, -10},
    };
    for (const Case& c : kCases) {
        const live::PriorityRequest request = live::priorityFor(c.realtime, c.nice);
        EXPECT_EQ(request.fifoPriority, c.fifoPriority) << c.realtime << " " << c.nice;
        EXPECT_EQ(request.nice, c.niceValue) << c.realtime << " " << c.nice;
    }
}

// The live helpers under given limits: the socket thread's class as /proc shows it. Cases whose
// limits this user may not raise are left out (the refused ones always run).
TEST(ThreadPriority, TheSocketThreadTakesWhatTheLimitsAllowAndCarriesOnWithout) {
    struct Case {
        const char* mode;
        rlim_t realtime;  // RLIMIT_RTPRIO
        rlim_t nice;      // RLIMIT_NICE: 20 minus the lowest nice value allowed
        int policy;
        int realtimePriority;
        int raisedNice;  // the nice value the thread takes, 0: none (it keeps what it was started with)
    };
    const Case kCases[] = {
        {"chain", 5, 0, SCHED_FIFO, 5, 0},
        {"chain", 99, 40, SCHED_FIFO, 10, 0},
        {"chain", 0, 25, SCHED_OTHER, 0, -5},
        {"chain", 0, 40, SCHED_OTHER, 0, -10},
        {"chain", 0, 0, SCHED_OTHER, 0, 0},
        {"stream", 99, 0, SCHED_FIFO, 10, 0},
        {"stream", 0, 0, SCHED_OTHER, 0, 0},
    };
    // The helpers start with this process's nice value (10 under `nice -n 10`): a thread keeps it
    // unless it takes a raise, and a raise never lowers its priority.
    errno = 0;
    const int started = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.mode) + " RLIMIT_RTPRIO " + std::to_string(c.realtime) + " RLIMIT_NICE " +
                     std::to_string(c.nice));
        ScopedLimit realtime(RLIMIT_RTPRIO, c.realtime);
        ScopedLimit nice(RLIMIT_NICE, c.nice);
        if (!realtime.set() || !nice.set()) {
            std::cout << "skipped: this user may not raise the limits the case needs\n";
            continue;
        }
        std::unique_ptr<NectarFolder> nectar;
        LiveSession session;
        std::map<std::string, std::string> environment{{"DISPLAY", ""}};
        if (std::string(c.mode) == "stream") {
            nectar = std::make_unique<NectarFolder>("Gain");
            environment = nectar->environment();
            environment["DISPLAY"] = "";
        } else {
            session.job.writeJSON("graph.json", nlohmann::json{{"pre", {slot("g", testBundle("Gain"))}}});
        }
        session.start(c.mode, "48000", environment);
        ASSERT_TRUE(session.handshake.received) << session.finish().log;
        // One served request: the thread asked for its class before it read the first.
        const std::vector<float> block(256, 0.25f);
        ASSERT_TRUE(process(*session.server, block, block).reply.received);

        const Scheduling found = socketThread(session.running.pid);
        ASSERT_TRUE(found.found);
        EXPECT_EQ(found.policy, c.policy);
        EXPECT_EQ(found.realtimePriority, c.realtimePriority);
        EXPECT_EQ(found.nice, c.raisedNice != 0 && c.raisedNice < started ? c.raisedNice : started);

        session.server->request(4, 0);
        EXPECT_EQ(session.server->reply().status, 0u);
        const Outcome outcome = session.finish();
        EXPECT_EQ(outcome.status, 0);
        // Granted or refused, the session writes nothing of it.
        EXPECT_EQ(outcome.log, "");
    }
}

}  // namespace
}  // namespace varelune::host::testing
