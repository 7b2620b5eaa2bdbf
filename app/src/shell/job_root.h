#pragma once
// The one private folder in the system's temporary folder that holds every plug-in job folder of
// this process. Its name carries the process's id and start time, so a later run can tell the
// folder of a process that no longer runs (killed, crashed) from one still in use, and remove it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varelune::shell::job_root {

// Who made a folder: a process id and its start time (clock ticks after boot).
struct Maker {
    long pid = 0;
    std::uint64_t start = 0;
};

// The name's beginning: "varelune-jobs-<pid>-<start>-" and six characters of mkdtemp.
inline constexpr std::string_view PREFIX = "varelune-jobs-";

// The maker this process's folders name.
std::optional<Maker> self();

// The maker a folder's name tells; none when the name is not one of ours.
std::optional<Maker> maker_of(std::string_view name);

// Whether the maker still runs: a process with that id and start time that has not ended.
bool running(const Maker& maker);

// A new private folder (0700) in `temp` named for this process.
std::optional<std::filesystem::path> make(const std::filesystem::path& temp);

// Removes from `temp` the folders (owned by this user) whose maker no longer runs, and those
// named for this very process (left by the image a restart replaced; the running image has made
// none yet). Returns how many went.
std::size_t sweep(const std::filesystem::path& temp);

}  // namespace varelune::shell::job_root
