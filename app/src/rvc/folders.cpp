/*
 * Resolves the configuration and cache locations from the shell's user folders and provides the
 * few file operations voice conversion uses. Apart from remove_tree, which ignores its failures,
 * and a caller-given too_large error, every failure becomes the generic io() error.
 */
#include "rvc/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "files/local_file.h"
#include "rvc/errors.h"

namespace varelune::rvc {

namespace fs = std::filesystem;

AppResult<fs::path> setup_path(const platform::UserFolders& folders) {
    if (!folders.config) return io();
    return *folders.config / "rvc.json";
}

AppResult<fs::path> cache_folder(const platform::UserFolders& folders) {
    if (!folders.cache) return io();
    return *folders.cache / "rvc-v2";
}

AppResult<fs::path> make_temp_dir(const fs::path& parent) {
    std::string name = (parent / ".tmpXXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the string's own writable buffer is passed.
    if (::mkdtemp(name.data()) == nullptr) return io();
    return fs::path(name);
}

void remove_tree(const fs::path& dir) noexcept {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

AppResult<void> write_file(const fs::path& path, std::string_view bytes) {
    // The 0666 mode is further narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io();
    const bool ok = files::write_all(fd, bytes.data(), bytes.size());
    if ((::close(fd) != 0) || !ok) return io();
    return {};
}

AppResult<std::string> read_file(const fs::path& path, std::uint64_t cap, const std::optional<AppError>& too_large) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return io();
    const auto over = [&] {
        ::close(fd);
        return too_large ? *too_large : io();
    };
    struct stat info {};
    // fstat checks the descriptor just opened, so the file tested is the one read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return io();
    }
    // A file already over the cap is refused before any byte is read.
    if (static_cast<std::uint64_t>(info.st_size) > cap) return over();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return io();
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the cap all the same.
        if (bytes.size() + static_cast<std::size_t>(n) > cap) return over();
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace varelune::rvc
