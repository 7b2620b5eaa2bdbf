/*
 * Keeps a folder of small entry files, one per temporary file in flight, and clears out what dead
 * processes left. start() stores the folder and scans it. An entry that can be locked at once has
 * no living owner, so it is deleted, together with the file it names if that is still the same
 * inode. Entry::note() writes a new locked entry, and the Entry destructor deletes it. Until
 * start() has stored a folder, note() records nothing.
 */
#include "files/in_flight.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "files/local_file.h"

namespace varelune::files::in_flight {

namespace {

// Guards record_folder, which start() writes and note() may read from other threads.
std::mutex folder_mutex;
std::string record_folder;  // empty: no record
std::atomic<std::uint64_t> counter{0};

constexpr std::string_view ENTRY_SUFFIX = ".inflight";

std::string folder() {
    std::lock_guard lock(folder_mutex);
    return record_folder;
}

bool make_folders(const std::string& path) {
    // Creates each prefix of the path in turn: for "/a/b" it makes "/a", then "/a/b". An existing
    // part (EEXIST) is accepted, so the final stat confirms that the whole path really is a
    // folder.
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry's text: "<device> <inode> <path>", the path last since it may hold blanks.
std::string entry_text(const std::string& path, dev_t device, ino_t inode) {
    return std::to_string(static_cast<unsigned long long>(device)) + " " +
           std::to_string(static_cast<unsigned long long>(inode)) + " " + path;
}

// Removes the file a dead run's entry names when it is still that very file; true if removed.
bool remove_leftover(int entry_fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(entry_fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 8192) return false;
    }
    unsigned long long device = 0, inode = 0;
    int consumed = 0;
    // %n stores how many characters were consumed, including the blank after the inode, so for
    // "2049 131 /tmp/x" the path starts at index 9.
    if (std::sscanf(text.c_str(), "%llu %llu %n", &device, &inode, &consumed) != 2 || consumed <= 0) return false;
    const std::string path = text.substr(static_cast<std::size_t>(consumed));
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    struct stat st {};
    // lstat does not follow a link, so a link put in the file's place is never removed through its
    // target.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<unsigned long long>(st.st_dev) != device || static_cast<unsigned long long>(st.st_ino) != inode) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

std::size_t start(const std::string& path) {
    if (path.empty() || path.front() != '/' || !make_folders(path)) return 0;
    {
        std::lock_guard lock(folder_mutex);
        record_folder = path;
    }
    std::size_t removed = 0;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return 0;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name.size() <= ENTRY_SUFFIX.size() || name.substr(name.size() - ENTRY_SUFFIX.size()) != ENTRY_SUFFIX) {
            continue;
        }
        const std::string entry = path + "/" + std::string(name);
        const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A living run holds its entries locked: leave them to it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The lock was granted, so no living process holds this entry; the entry is deleted
            // below whether or not its file was removed.
            if (remove_leftover(fd)) ++removed;
            ::unlink(entry.c_str());
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

Entry Entry::note(const std::string& path, dev_t device, ino_t inode) {
    const std::string where = folder();
    if (where.empty()) return {};
    // Example: the third entry of process 4321 is named "4321-2.inflight", since the counter
    // starts at 0.
    const std::string entry = where + "/" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) +
                              std::string(ENTRY_SUFFIX);
    const int fd = ::open(entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return {};
    const std::string text = entry_text(path, device, inode);
    // Locked before it says anything, so a start-up that reads it meanwhile leaves it alone.
    if (::flock(fd, LOCK_EX) != 0 || !write_all(fd, text.data(), text.size()) || ::fdatasync(fd) != 0) {
        ::unlink(entry.c_str());
        ::close(fd);
        return {};
    }
    return Entry(entry, fd);
}

Entry::Entry(Entry&& other) noexcept : entry_path_(std::move(other.entry_path_)), fd_(other.fd_) { other.fd_ = -1; }

// The entry is deleted while still locked, and only then closed, which releases the lock.
Entry::~Entry() {
    if (fd_ < 0) return;
    ::unlink(entry_path_.c_str());
    ::close(fd_);
}

}  // namespace varelune::files::in_flight
