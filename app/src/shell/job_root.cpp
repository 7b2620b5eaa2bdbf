/*
 * Names, makes and later removes the per-process folder that holds job folders. The name carries
 * the pid and start time read from /proc/<pid>/stat. maker_of parses them back, running compares
 * them with the live process, and sweep uses both to remove folders of ended makers and this
 * process's own leftovers.
 */
#include "shell/job_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace varelune::shell::job_root {

namespace fs = std::filesystem;

namespace {

// Fields of /proc/<pid>/stat after the command name (which may hold blanks and parentheses):
// the state is the first, the start time the twentieth.
std::optional<Maker> read_stat(long pid, bool ended_counts_as_none) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last ')' ends the command name, since the name itself may contain ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    std::uint64_t start = 0;
    for (int index = 1; fields >> field; ++index) {
        // A zombie ("Z") or dead ("X") process counts as ended only when asked; self() reads its
        // own entry either way.
        if (index == 1 && ended_counts_as_none && (field == "Z" || field == "X")) return std::nullopt;
        if (index == 20) {
            const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), start);
            // The start field must be all digits; a stat with fewer than twenty fields after the
            // name gives none.
            if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
            return Maker{pid, start};
        }
    }
    return std::nullopt;
}

template <typename T>
bool read_number(std::string_view text, T& out) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<Maker> self() { return read_stat(static_cast<long>(::getpid()), false); }

std::optional<Maker> maker_of(std::string_view name) {
    if (!name.starts_with(PREFIX)) return std::nullopt;
    name.remove_prefix(PREFIX.size());
    const auto first = name.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = name.find('-', first + 1);
    // After the prefix must come "<pid>-<start>-" and exactly six more characters:
    // "varelune-jobs-4242-987654-a1B2c3" gives pid 4242, start 987654.
    if (second == std::string_view::npos || name.size() - second - 1 != 6) return std::nullopt;
    Maker maker;
    // from_chars accepts a leading '-' for the signed pid, so zero and negative pids are refused
    // here; the unsigned start takes no sign.
    if (!read_number(name.substr(0, first), maker.pid) || maker.pid <= 0) return std::nullopt;
    if (!read_number(name.substr(first + 1, second - first - 1), maker.start)) return std::nullopt;
    return maker;
}

bool running(const Maker& maker) {
    const auto now = read_stat(maker.pid, true);
    // The same pid with another start time is a later process that reused the id, so the maker
    // counts as gone.
    return now && now->start == maker.start;
}

std::optional<fs::path> make(const fs::path& temp) {
    const auto me = self();
    if (!me) return std::nullopt;
    std::string pattern =
        (temp / (std::string(PREFIX) + std::to_string(me->pid) + "-" + std::to_string(me->start) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

std::size_t sweep(const fs::path& temp) {
    const auto me = self();
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        const auto maker = maker_of(it->path().filename().string());
        if (!maker) continue;
        const bool mine = me && maker->pid == me->pid && maker->start == me->start;
        // When this process cannot read its own stat, no folder counts as its own, and only
        // folders of ended makers are removed.
        if (!mine && running(*maker)) continue;
        // Only a real folder of this user: never a link, never another user's.
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        std::error_code ignored;
        // Counted only when entries were removed without error; a folder removed only in part is
        // not counted.
        if (fs::remove_all(it->path(), ignored) > 0 && !ignored) ++removed;
    }
    return removed;
}

}  // namespace varelune::shell::job_root
