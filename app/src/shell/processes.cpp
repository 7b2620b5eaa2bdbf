#include "shell/processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace varelune::shell::processes {

namespace fs = std::filesystem;
using platform::PlatformResult;

namespace {

std::string system_text(int error) { return std::strerror(error); }

// A descriptor closed when dropped.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The one thread that starts every child, living as long as the program (see the header).
class Spawner {
public:
    // Made on first use and kept until the program ends. A process forked from this one has
    // none of its threads, so it makes a spawner of its own.
    static Spawner& instance() {
        static std::mutex mutex;
        static Spawner* spawner = nullptr;
        static pid_t owner = 0;
        const std::lock_guard lock(mutex);
        if (spawner == nullptr || owner != ::getpid()) {
            spawner = new Spawner();
            owner = ::getpid();
        }
        return *spawner;
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;
    template <typename Work>
    auto run(Work work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            queue_.emplace_back([&task] { task(); });
        }
        ready_.notify_one();
        return result.get();
    }

private:
    Spawner() : thread_([this] { loop(); }) {}
    [[noreturn]] void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty(); });
            auto next = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            next();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;  // last: starts once the rest is built; ends with the program
};

// Everything the child needs, prepared before it exists: between clone() and exec it shares this
// program's memory and may only make system calls.
struct ChildSetup {
    const char* program = nullptr;
    char** argv = nullptr;
    int fds[3] = {-1, -1, -1};  // become 0, 1 and 2
    sigset_t mask{};            // the child's signal mask
    bool default_signals = false;
    pid_t parent = 0;
    int error = 0;  // set by the child when it could not run the program
};

int child_main(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    if (setup->default_signals) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &action, nullptr);
    }
    // Killed with this program; a parent that died before the request was made is seen here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        setup->error = errno;
        ::_exit(127);
    }
    if (::getppid() != setup->parent) {
        setup->error = ESRCH;
        ::_exit(127);
    }
    // Out of the way first, so that one descriptor's target never overwrites another's source.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        moved[i] = ::fcntl(setup->fds[i], F_DUPFD, 3);
        if (moved[i] < 0) {
            setup->error = errno;
            ::_exit(127);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(moved[i], i) < 0) {
            setup->error = errno;
            ::_exit(127);
        }
    }
    // Nothing else of this program reaches a helper: a live helper outlives many connections of
    // the server, and a descriptor it held would keep a closed connection or listener alive.
    ::close_range(3, ~0U, 0);
    ::sigprocmask(SIG_SETMASK, &setup->mask, nullptr);
    ::execve(setup->program, setup->argv, environ);
    setup->error = errno;
    ::_exit(127);
}

constexpr std::size_t CHILD_STACK = 64 * 1024;

// Starts the child on the spawner thread with these three descriptors as its standard ones.
PlatformResult<pid_t> spawn_with(const platform::Launch& launch, int in, int out, int err) {
    const std::string program = launch.program.string();
    std::vector<std::string> texts;
    texts.reserve(launch.args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    ChildSetup setup;
    setup.program = program.c_str();
    setup.argv = argv.data();
    setup.fds[0] = in;
    setup.fds[1] = out;
    setup.fds[2] = err;
    setup.default_signals = launch.default_signals;
    // The child keeps the mask of the thread that asked for it, as a direct start would.
    if (launch.default_signals) {
        sigemptyset(&setup.mask);
    } else {
        ::pthread_sigmask(SIG_BLOCK, nullptr, &setup.mask);
    }
    return Spawner::instance().run([&]() -> PlatformResult<pid_t> {
        setup.parent = ::getpid();
        const auto stack = std::make_unique<char[]>(CHILD_STACK);
        // No handler of this program may run in the child before it has its own.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous);
        const pid_t pid = ::clone(child_main, stack.get() + CHILD_STACK, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
        const int clone_error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) return system_text(clone_error);
        if (setup.error != 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return system_text(setup.error);
        }
        return pid;
    });
}

PlatformResult<Descriptor> open_output(const fs::path& path) {
    const std::string name = path.empty() ? std::string("/dev/null") : path.string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return system_text(errno);
    return Descriptor(fd);
}

// A started child's pid until it is reaped, and its end afterwards.
class Process {
public:
    explicit Process(pid_t pid) : pid_(pid) {}

    PlatformResult<std::optional<platform::ChildEnd>> poll() {
        if (reaped_) return std::optional<platform::ChildEnd>(end_);
        auto status = try_reap(pid_);
        if (!status) return status.error();
        if (!*status) return std::optional<platform::ChildEnd>();
        settle(**status);
        return std::optional<platform::ChildEnd>(end_);
    }

    void kill_and_wait() {
        if (reaped_) return;
        // The pid is still ours: it was never reaped, so it cannot have been reused.
        ::kill(pid_, SIGKILL);
        int status = 0;
        pid_t got = 0;
        do {
            got = ::waitpid(pid_, &status, 0);
        } while (got < 0 && errno == EINTR);
        if (got == pid_) {
            settle(status);
        } else {
            reaped_ = true;  // nothing left to wait for
        }
    }

private:
    void settle(int status) {
        reaped_ = true;
        if (WIFSIGNALED(status)) {
            end_ = {true, WTERMSIG(status)};
        } else {
            end_ = {false, WEXITSTATUS(status)};
        }
    }

    pid_t pid_;
    bool reaped_ = false;
    platform::ChildEnd end_;
};

void read_output(int output, int wake, const platform::OutputReader& read, const platform::OutputEnd& end) {
    char buffer[8192];
    for (;;) {
        struct pollfd fds[2] = {{output, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!read(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    end();
}

class PipedProcess final : public platform::PipedChild {
public:
    PipedProcess(pid_t pid, Descriptor input, Descriptor output, Descriptor wake, platform::OutputReader read,
                 platform::OutputEnd end)
        : process_(pid), input_(std::move(input)), output_(std::move(output)), wake_(std::move(wake)) {
        reader_ = std::thread([fd = output_.get(), wake_fd = wake_.get(), read = std::move(read),
                               end = std::move(end)] { read_output(fd, wake_fd, read, end); });
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;
    ~PipedProcess() override {
        // The helper's input closes first: a helper that ends on end of input ends by itself.
        input_.reset();
        process_.kill_and_wait();
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot fail short of a broken descriptor.
        while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
        }
        reader_.join();
    }

    PlatformResult<std::optional<platform::ChildEnd>> poll() override { return process_.poll(); }
    void kill_and_wait() override { process_.kill_and_wait(); }

    bool write(std::string_view bytes) override {
        if (input_.get() < 0) return false;
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    Process process_;
    Descriptor input_;
    Descriptor output_;
    Descriptor wake_;
    std::thread reader_;  // joined before the descriptors it reads close
};

// A write to a helper that has gone must fail with EPIPE, never end this program.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

}  // namespace

PlatformResult<pid_t> spawn(const platform::Launch& launch) {
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0) return system_text(errno);
    const Descriptor in(null_in);
    auto out = open_output(launch.stdout_path);
    if (!out.ok()) return std::move(out).error();
    auto err = open_output(launch.stderr_path);
    if (!err.ok()) return std::move(err).error();
    return spawn_with(launch, in.get(), out->get(), err->get());
}

PlatformResult<std::unique_ptr<platform::PipedChild>> start_piped(const platform::Launch& launch,
                                                                  platform::OutputReader read,
                                                                  platform::OutputEnd end) {
    ignore_sigpipe();
    // Every descriptor closes on exec: a later child of this program must not hold the helper's
    // input open, or the helper would outlive us.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_text(errno);
    Descriptor input_read(fds[0]);
    Descriptor input_write(fds[1]);
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_text(errno);
    Descriptor output_read(fds[0]);
    Descriptor output_write(fds[1]);
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) return system_text(errno);
    Descriptor wake_fd(wake);
    auto err = open_output(launch.stderr_path);
    if (!err.ok()) return std::move(err).error();
    auto pid = spawn_with(launch, input_read.get(), output_write.get(), err->get());
    if (!pid.ok()) return std::move(pid).error();
    return std::unique_ptr<platform::PipedChild>(std::make_unique<PipedProcess>(
        *pid, std::move(input_write), std::move(output_read), std::move(wake_fd), std::move(read), std::move(end)));
}

PlatformResult<std::optional<int>> try_reap(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return system_text(errno);
    if (got == 0) return std::optional<int>();
    return std::optional<int>(status);
}

}  // namespace varelune::shell::processes
