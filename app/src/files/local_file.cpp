/*
 * Thin POSIX helpers. File owns one descriptor and closes it when destroyed; the open, stat, read
 * and write wrappers retry interrupted calls and report failure by value. Two pure text helpers
 * pick a path's last component and repair invalid UTF-8.
 */
#include "files/local_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varelune::files {

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

bool whole_path(std::string_view path) { return path.find('\0') == std::string_view::npos; }

std::optional<File> open_for_reading(const std::string& path) {
    if (!whole_path(path)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Owned before the fcntl calls, so the descriptor is closed on the failure return below.
    File file(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored, so later reads wait for data instead of failing with EAGAIN.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return std::nullopt;
    return file;
}

std::optional<struct stat> describe(const File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return std::nullopt;
    return st;
}

long read_some(const File& file, void* into, std::size_t max) {
    for (;;) {
        const ssize_t n = ::read(file.fd(), into, max);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long read_some_at(const File& file, void* into, std::size_t max, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(file.fd(), into, max, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return {};
    return name;
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (which rules out
        // overlong forms, surrogates and values above U+10FFFF).
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // Example: in the bytes E2 82 41, E2 and 82 pass the lead and second-byte tests, but 41 is
        // no continuation. So E2 82 become one replacement, and 41 is copied on the next pass.
        std::size_t len = 1;
        // A lead byte outside every range above (0x80 to 0xC1, or 0xF5 and up) keeps need at 0, so
        // that byte alone becomes one replacement.
        bool complete = need > 0;
        for (std::size_t k = 1; k <= need; ++k) {
            // A sequence cut off by the end of the input is replaced the same way.
            if (i + k >= bytes.size()) {
                complete = false;
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
            if (!ok) {
                complete = false;
                break;
            }
            ++len;
        }
        if (complete) {
            out.append(bytes.substr(i, len));
        } else {
            out += REPLACEMENT;  // one replacement for the lead byte and its valid continuations
        }
        i += len;
    }
    return out;
}

}  // namespace varelune::files
