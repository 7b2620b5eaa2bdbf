#include "shell/relaunch.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace varelune::shell::relaunch {

namespace {
std::mutex mutex;
std::filesystem::path program;
std::vector<std::string> arguments;
}  // namespace

void configure(std::filesystem::path path, std::vector<std::string> args) {
    std::lock_guard lock(mutex);
    program = std::move(path);
    arguments = std::move(args);
}

std::string exec() {
    std::lock_guard lock(mutex);
    if (program.empty()) return "The application could not be restarted.";
    if (::access(program.c_str(), X_OK) != 0) {
        return "The application could not be restarted: " + std::string(std::strerror(errno)) + ".";
    }
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    for (auto& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The new image must not inherit the listening socket, the page's connections or any pipe:
    // mark them close-on-exec rather than closing them, so a failed exec leaves them working.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(name.c_str(), argv.data());
    return "The application could not be restarted: " + std::string(std::strerror(errno)) + ".";
}

}  // namespace varelune::shell::relaunch
