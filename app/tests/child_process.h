/*
 * Wraps fork and execv for tests. The constructor connects the child's standard output and error
 * to pipes. read_line collects whatever poll reports as readable into a buffer for that stream and
 * splits it at newlines. wait_exit polls waitpid and caches the status. The destructor kills and
 * reaps a child whose status was never collected, then closes the read ends. Each stream has its
 * own buffer, so text read from one never mixes into the other.
 */
#pragma once
// A child process for tests: started with its standard output and error on pipes, read line by
// line with a deadline, signalled and reaped by the test (never left running).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace varelune::testing {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        int out[2], err[2];
        // If a pipe cannot be made, no child is started and pid_ stays -1, so the destructor
        // neither kills nor waits.
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // In the child, the pipes' write ends become descriptors 1 and 2 before the program is
            // loaded.
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            // putenv keeps the pointer itself; the strings stay valid because the child's copy of
            // the caller's vector lasts until execv replaces the image.
            for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // execv takes args[0] as a path and does not search PATH, so argv must start with a
            // usable path.
            execv(args[0], args.data());
            // Reached only if execv failed; _exit skips the destructors and atexit handlers copied
            // from the parent.
            _exit(127);
        }
        // The parent closes its copies of the write ends, so a read returns end of stream once the
        // child and its descendants close theirs.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~ChildProcess() {
        // status_ is set only by wait_exit, so a child that was already reaped is not signalled
        // again.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output (or error), without its newline; nothing at the deadline.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout, bool from_stderr = false) {
        std::string& buffer = from_stderr ? err_buffer_ : out_buffer_;
        int fd = from_stderr ? err_ : out_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            // The remaining time is recomputed on each pass, so several partial reads still share
            // one deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            // On a poll timeout or error the loop goes round again, and the deadline check above
            // ends it once the time is used up.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(fd, chunk, sizeof chunk);
            // At end of stream or on a read error, nothing is returned; an unterminated tail stays
            // in the buffer.
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Waits for a standard-error line that contains `text`.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Lines that do not contain the text are consumed and dropped, so a later read_line on
            // standard error will not see them.
            auto line = read_line(left, true);
            if (!line) return false;
            if (line->find(text) != std::string::npos) return true;
        }
    }

    void signal(int sig) { kill(pid_, sig); }

    // The exit status once the process ended (-1 when it ended by a signal); nothing at the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (status_) return status_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int st = 0;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // The status is cached, so later calls return it at once without calling waitpid
                // again.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_;
            }
            // Polls every 10 ms, so the deadline can be overshot by about one step.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> status_;
};

}  // namespace varelune::testing
