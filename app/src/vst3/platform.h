#pragma once
// What the plug-in modules need from the platform edge: where the program lives, where per-user
// data goes, fresh job folders, helper processes and a look at the machine's spare capacity. The
// shell implements it; start-up hands one instance to every plug-in state, and tests may hand in
// their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/result.h"

namespace varelune::vst3 {

// A failure of the platform, in its own words; each module wraps it in its own error.
template <typename T>
using PlatformResult = models::Result<T, std::string>;

// How a helper ended.
struct ChildEnd {
    bool signalled = false;  // killed by a signal; `status` then holds the signal number
    int status = 0;
};

// How to start a helper: the program, its arguments after argv[0] (never through a shell), and
// where its output goes. Standard input is always the null device; an empty path is the null
// device too.
struct Launch {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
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
    // A new, empty, private folder for one job, inside this process's own private folder in the
    // system's temporary folder.
    virtual PlatformResult<std::filesystem::path> make_job_folder() = 0;
    virtual PlatformResult<std::unique_ptr<Child>> start(const Launch& launch) = 0;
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

}  // namespace varelune::vst3
