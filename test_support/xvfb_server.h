#pragma once
// The virtual X server of one window test, for the back end's and the plug-in helper's tests alike.
//
// Xvfb picks a display number no running server holds (-displayfd) and writes it once it accepts
// connections. Two things make that display safe beside other test runs on the same machine:
// - Clients reach it through its abstract socket, which only this server holds while it runs; the
//   file in /tmp/.X11-unix may be removed by another server ending, and nothing here needs it.
// - -noreset: by default the server resets whenever its last client disconnects, and a reset drops
//   every client still setting up its connection. A test polls with short-lived xdotool clients
//   while the program under test connects, so under load the program's connection was dropped now
//   and then and it reported that it had no display.
// Its error output goes to a log of its own, so that a failing test can say how the server fares.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace varelune::test {

class XvfbServer {
public:
    // Starts the server and waits for its display number up to `limit`: only a guard against a
    // server that never comes up, as a loaded machine took over 10 s to start one.
    explicit XvfbServer(std::chrono::milliseconds limit, const std::string& screen = "1600x1200x24") {
        if (!installed()) {
            failure_ = std::string(kProgram) + " is not installed";
            return;
        }
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xvfb-XXXXXX";
        std::vector<char> folder(pattern.begin(), pattern.end());
        folder.push_back('\0');
        if (::mkdtemp(folder.data()) == nullptr) {
            failure_ = "no folder for the Xvfb log: " + std::string(std::strerror(errno));
            return;
        }
        folder_ = folder.data();
        const std::string log = folder_ + "/xvfb.log";
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            failure_ = "no pipe for the display number";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 1);
            const int input = ::open("/dev/null", O_RDONLY);
            ::dup2(input, 0);
            const int errors = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(errors, 2);
            // Nothing else of the test: a server holding a pipe end of another child would keep
            // that pipe open after the child ends.
            ::close_range(3, ~0U, 0);
            ::execl(kProgram, "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", screen.c_str(), "-nolisten",
                    "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        if (pid_ < 0) {
            ::close(ends[0]);
            failure_ = "fork failed";
            return;
        }
        name_ = read_number(ends[0], limit);
        ::close(ends[0]);
    }

    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) {
            std::error_code error;
            std::filesystem::remove_all(folder_, error);
        }
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Whether this machine has Xvfb at all: without it the window tests are skipped, while a server
    // that is installed but did not come up is a failure.
    static bool installed() { return ::access(kProgram, X_OK) == 0; }
    // ":<number>"; empty when the server did not come up.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

    // Whether the server runs or how it ended, with the end of what it wrote to its error output:
    // for the failure message of a test whose program found no display.
    std::string state() const {
        if (pid_ <= 0) return failure_.empty() ? "Xvfb did not start" : failure_;
        siginfo_t info{};
        std::string text;
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            text = info.si_code == CLD_EXITED ? "Xvfb exited with status " + std::to_string(info.si_status)
                                              : "Xvfb ended by signal " + std::to_string(info.si_status);
        } else {
            text = name_.empty() ? "Xvfb is running without a display" : "Xvfb on " + name_ + " is running";
        }
        std::ifstream in(folder_ + "/xvfb.log", std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        // The end of it: a refused option prints the whole usage first, and each display number
        // it found taken adds a few lines.
        std::string errors = read.str();
        if (errors.size() > 2000) errors = "…" + errors.substr(errors.size() - 2000);
        return errors.empty() ? text : text + "; it said:\n" + errors;
    }

private:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";

    static std::string read_number(int fd, std::chrono::milliseconds limit) {
        std::string number;
        char c = 0;
        pollfd ready{fd, POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled != 1) return {};
            const ssize_t got = ::read(fd, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got != 1) return {};
            if (c == '\n') return number.empty() ? std::string() : ":" + number;
            number += c;
        }
    }

    std::string folder_;
    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
};

}  // namespace varelune::test
