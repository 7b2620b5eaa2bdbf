#include "rvc/worker.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "models/json_write.h"
#include "rvc/errors.h"
#include "rvc/folders.h"
#include "rvc/worker_script.h"

namespace varelune::rvc {

namespace fs = std::filesystem;

namespace {

constexpr auto POLL = std::chrono::milliseconds(50);

// A write to a worker that has gone must fail with EPIPE, never end this program.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

// Starts `program` with `args` (no shell): standard input from `in`, output to `out`, error to
// `log`. Every other descriptor of this program is closed in the child, and the child starts with
// default signal dispositions and an empty mask whatever thread spawns it.
AppResult<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
                       const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return io();
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return io();
    }
    sigset_t defaults;
    sigset_t empty;
    sigfillset(&defaults);
    sigemptyset(&empty);
    bool ready = posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO) == 0 &&
                 posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO) == 0 &&
                 posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_APPEND, 0) == 0 &&
                 posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                 posix_spawnattr_setsigmask(&attributes, &empty) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (ready) ready = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!ready) return invalid("The local RVC Python runtime could not start.");
    return pid;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t MIN[4] = {0, 0x80, 0x800, 0x10000};
        if (code < MIN[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

void read_replies(int fd, const std::shared_ptr<ReplyChannel>& channel) {
    std::string line;
    char buffer[8192];
    bool stop = false;
    while (!stop) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n && !stop; ++k) {
            if (buffer[k] != '\n') {
                line.push_back(buffer[k]);
                if (line.size() > MAX_REPLY_LINE) stop = true;
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!valid_utf8(line)) {
                stop = true;
                break;
            }
            auto value = nlohmann::json::parse(line, nullptr, false);
            line.clear();
            if (value.is_discarded()) continue;
            std::lock_guard lock(channel->mutex);
            if (channel->receiver_gone) {
                stop = true;
                break;
            }
            channel->values.push_back(std::move(value));
            channel->ready.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(channel->mutex);
    channel->disconnected = true;
    channel->ready.notify_all();
}

AppResult<std::unique_ptr<Worker>> Worker::start(const models::RvcSetup& setup, std::string identity,
                                                 const fs::path& cache) {
    ignore_sigpipe();
    auto dir = make_temp_dir(cache);
    if (!dir.ok()) return std::move(dir).error();
    const fs::path script = *dir / "worker.py";
    const fs::path setup_file = *dir / "setup.json";
    const fs::path log = *dir / "worker.log";
    auto written = write_file(script, worker_script());
    if (written.ok()) written = write_file(setup_file, models::to_compact_json(setup));
    if (written.ok()) written = write_file(log, "");
    if (!written.ok()) {
        remove_tree(*dir);
        return std::move(written).error();
    }
    // Both pipes close on exec: a later child of this program must not hold the worker's input
    // open, or the worker would outlive us.
    Pipe input;
    Pipe output;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        remove_tree(*dir);
        return io();
    }
    input.read = fds[0];
    input.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        remove_tree(*dir);
        return io();
    }
    output.read = fds[0];
    output.write = fds[1];
    const std::string program = (fs::path(setup.root) / ".venv" / "bin" / "python").string();
    auto pid = spawn(program, {program, script.string(), "--server", "--setup", setup_file.string()}, input.read,
                     output.write, log);
    if (!pid.ok()) {
        remove_tree(*dir);
        return std::move(pid).error();
    }
    std::unique_ptr<Worker> worker(new Worker());
    worker->replies_ = std::make_shared<ReplyChannel>();
    worker->identity_ = std::move(identity);
    worker->pid_ = *pid;
    worker->dir_ = std::move(*dir);
    worker->stdin_fd_ = input.write;
    input.write = -1;
    const int reply_fd = output.read;
    output.read = -1;
    std::thread(read_replies, reply_fd, worker->replies_).detach();
    return worker;
}

Worker::~Worker() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0 && !reaped_) {
        // The pid is still ours: it was never reaped, so it cannot have been reused.
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (replies_) {
        std::lock_guard lock(replies_->mutex);
        replies_->receiver_gone = true;
    }
    remove_tree(dir_);
}

AppResult<bool> Worker::exited() {
    if (reaped_) return true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done < 0) return io();
    if (done == pid_) reaped_ = true;
    return reaped_;
}

AppResult<void> Worker::run(const nlohmann::json& request, const std::atomic<bool>& cancel,
                            const ProgressFn& progress, std::chrono::steady_clock::duration limit) {
    if (!write_all(stdin_fd_, request.dump() + "\n")) return io();
    const auto started = std::chrono::steady_clock::now();
    const nlohmann::json& id = request.at("id");
    for (;;) {
        if (cancel.load()) return cancelled();
        if (std::chrono::steady_clock::now() - started > limit) return invalid("RVC took too long.");
        std::optional<nlohmann::json> value;
        bool disconnected = false;
        {
            std::unique_lock lock(replies_->mutex);
            replies_->ready.wait_for(lock, POLL, [&] { return !replies_->values.empty() || replies_->disconnected; });
            if (!replies_->values.empty()) {
                value = std::move(replies_->values.front());
                replies_->values.pop_front();
            } else {
                disconnected = replies_->disconnected;
            }
        }
        if (!value) {
            if (disconnected) return invalid("RVC worker disconnected.");
            auto gone = exited();
            if (!gone.ok()) return std::move(gone).error();
            if (*gone) return invalid("RVC worker exited. Select the voice again to retry.");
            continue;
        }
        const nlohmann::json none;
        const nlohmann::json& reply_id = value->is_object() && value->contains("id") ? (*value)["id"] : none;
        if (reply_id != id) continue;
        if (value->contains("error")) return invalid("Local RVC region rendering failed. Native harmony is available.");
        if (value->contains("progress")) progress((*value)["progress"]);
        auto complete = value->find("complete");
        if (complete != value->end() && complete->is_boolean() && complete->get<bool>()) return {};
    }
}

}  // namespace varelune::rvc
