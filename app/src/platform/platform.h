#pragma once
// What the back end needs from the operating system, behind one edge that the shell implements:
// where the program lives, the user's folders (resolved once), fresh job folders, helper
// processes (plain, or with pipes to their input and output) and a look at the machine's spare
// capacity. Start-up hands one instance to every state that starts processes; tests may hand in
// their own. Durable file writes are files::PendingFile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/result.h"

namespace varelune::platform {

// A failure of the platform, in its own words; each module wraps it in its own error.
template <typename T>
using PlatformResult = models::Result<T, std::string>;

// The user's own folders of this program, each ".../varelune" (none when neither its XDG
// variable nor HOME gives an absolute path): configuration, cache, data and state.
struct UserFolders {
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> cache;
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> state;
};

// How a helper ended.
struct ChildEnd {
    bool signalled = false;  // killed by a signal; `status` then holds the signal number
    int status = 0;
};

// How to start a helper: the program, its arguments after argv[0] (never through a shell), and
// where its output goes. Standard input is the null device (a pipe for start_piped()); an empty
// path is the null device too. Every helper is killed when this program dies, however it dies.
struct Launch {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path stdout_path;  // not used by start_piped()
    std::filesystem::path stderr_path;
    // Every signal starts at its default action (else ignored ones stay ignored) and none is
    // blocked, whichever thread starts the helper.
    bool default_signals = false;
};

// A started helper. Dropping it without an end kills it and reaps it, so no path leaves one behind.
class Child {
public:
    virtual ~Child() = default;
    // The end, once the helper has ended; none while it runs. Never blocks.
    virtual PlatformResult<std::optional<ChildEnd>> poll() = 0;
    // Kills the helper and waits for it; failures are ignored.
    virtual void kill_and_wait() = 0;
};

// A helper whose standard input and output are pipes that only this program holds. Its output
// is read by a thread the object owns: dropping the object kills and reaps the helper, then
// stops and joins that thread.
class PipedChild : public Child {
public:
    // Writes all of `bytes` to the helper's standard input; false once it cannot (the helper went).
    virtual bool write(std::string_view bytes) = 0;
};

// Takes the helper's output as it comes, on the reader thread; false stops the reading.
using OutputReader = std::function<bool(std::string_view chunk)>;
// Called once on the reader thread when the reading has stopped (end of output, a failed read,
// the reader's refusal or the object dropped).
using OutputEnd = std::function<void()>;

// What decides whether two offline renders may share the machine.
struct MachineFacts {
    unsigned processors = 1;                    // usable by this process
    std::optional<std::uint64_t> memory_bytes;  // total memory, none when unreadable
    std::optional<bool> pressure_normal;        // none when unreadable
};

class Platform {
public:
    virtual ~Platform() = default;
    // The folder that holds the running program (the helper lives beside it).
    virtual PlatformResult<std::filesystem::path> program_folder() = 0;
    // The per-user application data folder (it may not exist yet).
    virtual PlatformResult<std::filesystem::path> data_folder() = 0;
    // The user's folders, as resolved when the platform was made.
    virtual const UserFolders& user_folders() = 0;
    // A new, empty, private folder for one job, inside this process's own private folder in the
    // system's temporary folder.
    virtual PlatformResult<std::filesystem::path> make_job_folder() = 0;
    virtual PlatformResult<std::unique_ptr<Child>> start(const Launch& launch) = 0;
    virtual PlatformResult<std::unique_ptr<PipedChild>> start_piped(const Launch& launch, OutputReader read,
                                                                    OutputEnd end) = 0;
    // At exit: kills every helper still running and waits for it, then removes every job folder.
    // Later starts and folders fail.
    virtual void end_jobs() = 0;
    // Measured afresh on every call.
    virtual MachineFacts machine() = 0;
};

// Removes its folder with everything in it when dropped, on every path out of a job.
class JobFolder {
public:
    explicit JobFolder(std::filesystem::path path) : path_(std::move(path)) {}
    JobFolder(JobFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    JobFolder& operator=(JobFolder&&) = delete;
    JobFolder(const JobFolder&) = delete;
    ~JobFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace varelune::platform
