#include "shell/helper_platform.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "shell/job_root.h"
#include "shell/processes.h"
#include "shell/user_folders.h"

namespace varelune::shell {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

// Removes `path` and everything in it without following links. A job's own folder removal may run
// at the same time and take entries from under this one: an entry already gone is passed over,
// where the library's removal stops at it and leaves the rest.
void remove_tree(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) return;
    if (status.type() == fs::file_type::directory) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        for (const auto& entry : entries) remove_tree(entry);
    }
    fs::remove(path, error);
}

}  // namespace

struct HelperPlatform::Jobs {
    std::mutex lock;
    std::set<pid_t> running;       // started and not yet reaped: only these pids may be signalled
    std::optional<fs::path> root;  // this process's folder, once made
    bool ended = false;

    // A platform dropped before the end of the run (a test, a benchmark) leaves no empty folder.
    ~Jobs() {
        std::error_code ignored;
        if (root) fs::remove(*root, ignored);
    }
};

namespace {

// A helper's pid is signalled only while it is known not to be reaped: reaping happens under the
// list's lock, and waiting for an end without reaping (WNOWAIT) keeps the pid from being reused.
class SpawnedChild final : public vst3::Child {
public:
    SpawnedChild(pid_t pid, std::shared_ptr<HelperPlatform::Jobs> jobs) : pid_(pid), jobs_(std::move(jobs)) {}
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild() override {
        if (!reaped_) kill_and_wait();
    }

    vst3::PlatformResult<std::optional<vst3::ChildEnd>> poll() override {
        if (reaped_) return std::optional<vst3::ChildEnd>(end_);
        const std::lock_guard held(jobs_->lock);
        auto status = processes::try_reap(pid_);
        if (!status) return status.error();
        if (!*status) return std::optional<vst3::ChildEnd>();
        settle(**status);
        return std::optional<vst3::ChildEnd>(end_);
    }

    void kill_and_wait() override {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        siginfo_t info{};
        int waited = 0;
        do {
            waited = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
        } while (waited < 0 && errno == EINTR);
        const std::lock_guard held(jobs_->lock);
        int status = 0;
        if (waited == 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            settle(status);
        } else {
            reaped_ = true;  // nothing left to wait for
            jobs_->running.erase(pid_);
        }
    }

private:
    // Called under the list's lock.
    void settle(int status) {
        reaped_ = true;
        jobs_->running.erase(pid_);
        if (WIFSIGNALED(status)) {
            end_ = {true, WTERMSIG(status)};
        } else {
            end_ = {false, WEXITSTATUS(status)};
        }
    }

    pid_t pid_;
    std::shared_ptr<HelperPlatform::Jobs> jobs_;
    bool reaped_ = false;
    vst3::ChildEnd end_;
};

// How long the end of the run waits for its killed helpers: a helper stuck in the kernel must not
// hold the exit.
constexpr auto END_WAIT = std::chrono::seconds(2);
constexpr std::string_view CLOSING = "The application is closing.";

std::string read_small_file(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

vst3::PlatformResult<fs::path> HelperPlatform::program_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return error.message();
    return self.parent_path();
}

vst3::PlatformResult<fs::path> HelperPlatform::data_folder() {
    if (const auto& data = user_folders().data) return *data;
    return std::string("Neither XDG_DATA_HOME nor HOME names the user's data folder.");
}

const platform::UserFolders& HelperPlatform::user_folders() { return shell::user_folders(); }

HelperPlatform::HelperPlatform() : jobs_(std::make_shared<Jobs>()) {}

vst3::PlatformResult<fs::path> HelperPlatform::make_job_folder() {
    const std::lock_guard held(jobs_->lock);
    if (jobs_->ended) return std::string(CLOSING);
    // A second round makes the process's folder again when something removed it.
    for (int round = 0; round < 2; ++round) {
        if (!jobs_->root) {
            std::error_code error;
            const fs::path temp = fs::temp_directory_path(error);
            if (error) return error.message();
            jobs_->root = job_root::make(temp);
            if (!jobs_->root) return system_text(errno);
        }
        std::string pattern = (*jobs_->root / "varelune-vst3-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) return fs::path(pattern);
        if (errno != ENOENT) return system_text(errno);
        jobs_->root.reset();
    }
    return system_text(ENOENT);
}

void HelperPlatform::end_jobs() {
    std::vector<pid_t> killed;
    std::optional<fs::path> root;
    {
        const std::lock_guard held(jobs_->lock);
        jobs_->ended = true;
        for (pid_t pid : jobs_->running) {
            ::kill(pid, SIGKILL);
            killed.push_back(pid);
        }
        root = jobs_->root;
    }
    // A helper writing into its folder while the folder goes could leave it behind: wait for the
    // ends first. Each wait leaves the reaping to the helper's own handle.
    const auto until = std::chrono::steady_clock::now() + END_WAIT;
    for (pid_t pid : killed) {
        while (std::chrono::steady_clock::now() < until) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) != 0) break;
            if (info.si_pid == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (root) remove_tree(*root);
}

vst3::PlatformResult<std::unique_ptr<vst3::Child>> HelperPlatform::start(const vst3::Launch& launch) {
    // Under the list's lock, so the end of the run either refuses this start or sees its helper.
    const std::lock_guard held(jobs_->lock);
    if (jobs_->ended) return std::string(CLOSING);
    auto pid = processes::spawn(launch);
    if (!pid.ok()) return std::move(pid).error();
    jobs_->running.insert(*pid);
    return std::unique_ptr<vst3::Child>(std::make_unique<SpawnedChild>(*pid, jobs_));
}

vst3::PlatformResult<std::unique_ptr<platform::PipedChild>> HelperPlatform::start_piped(const vst3::Launch& launch,
                                                                                      platform::OutputReader read,
                                                                                      platform::OutputEnd end) {
    return processes::start_piped(launch, std::move(read), std::move(end));
}

std::optional<std::uint64_t> memory_total(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<bool> pressure_normal(const std::string& pressure) {
    std::istringstream lines(pressure);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("some ")) continue;
        const auto at = line.find("avg10=");
        if (at == std::string::npos) return std::nullopt;
        const char* begin = line.c_str() + at + 6;
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        if (end == begin) return std::nullopt;
        return value < 10.0;
    }
    return std::nullopt;
}

vst3::MachineFacts HelperPlatform::machine() {
    vst3::MachineFacts facts;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        facts.processors = count > 0 ? static_cast<unsigned>(count) : 1;
    }
    facts.memory_bytes = memory_total(read_small_file("/proc/meminfo"));
    facts.pressure_normal = pressure_normal(read_small_file("/proc/pressure/memory"));
    return facts;
}

}  // namespace varelune::shell
