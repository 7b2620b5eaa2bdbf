#include "shell/helper_platform.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace varelune::shell {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

class SpawnedChild final : public vst3::Child {
public:
    explicit SpawnedChild(pid_t pid) : pid_(pid) {}
    SpawnedChild(const SpawnedChild&) = delete;
    SpawnedChild& operator=(const SpawnedChild&) = delete;
    ~SpawnedChild() override {
        if (!reaped_) kill_and_wait();
    }

    vst3::PlatformResult<std::optional<vst3::ChildEnd>> poll() override {
        if (reaped_) return std::optional<vst3::ChildEnd>(end_);
        int status = 0;
        pid_t got = 0;
        do {
            got = ::waitpid(pid_, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return system_text(errno);
        if (got == 0) return std::optional<vst3::ChildEnd>();
        settle(status);
        return std::optional<vst3::ChildEnd>(end_);
    }

    void kill_and_wait() override {
        if (reaped_) return;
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
    vst3::ChildEnd end_;
};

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
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return fs::path(data) / "varelune";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share" / "varelune";
    return std::string("Neither XDG_DATA_HOME nor HOME names the user's data folder.");
}

vst3::PlatformResult<fs::path> HelperPlatform::make_job_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return error.message();
    std::string pattern = (temp / "varelune-vst3-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return system_text(errno);
    return fs::path(pattern);
}

vst3::PlatformResult<std::unique_ptr<vst3::Child>> HelperPlatform::start(const vst3::Launch& launch) {
    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return system_text(error);
    const auto output = [](const fs::path& path) { return path.empty() ? std::string("/dev/null") : path.string(); };
    const std::string out_path = output(launch.stdout_path);
    const std::string err_path = output(launch.stderr_path);
    int error = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) {
        error = ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    if (error == 0) {
        error = ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    // Nothing else of this process reaches a helper: a live helper outlives many connections of
    // the server, and a descriptor it held would keep a closed connection or listener alive.
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return system_text(error);
    }
    const std::string program = launch.program.string();
    std::vector<std::string> texts;
    texts.reserve(launch.args.size() + 1);
    texts.push_back(program);
    texts.insert(texts.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    argv.reserve(texts.size() + 1);
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return system_text(error);
    return std::unique_ptr<vst3::Child>(std::make_unique<SpawnedChild>(pid));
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
