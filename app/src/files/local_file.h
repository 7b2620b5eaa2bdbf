#pragma once
// The few POSIX file steps the readers and writers share: open a path for reading without hanging
// on a FIFO, describe the open file, read and write with interrupted calls retried. Errors are
// left to the callers, whose messages differ.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varelune::files {

// An open file descriptor, closed when it goes out of scope.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&&) = delete;
    ~File();

    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether every system call would see the whole of `path`: a NUL byte ends the text that open(2)
// and its kin read, so "a.wav\0/etc/passwd" would be checked as one name and opened as another.
// Every command that takes a path refuses one that fails this, with its own sentence.
bool whole_path(std::string_view path);

// Opens `path` read-only, following links; a path that is not whole is never opened. Opened non-blocking so that a FIFO or a device is
// refused later by the regular-file test instead of blocking the open; the flag is cleared
// again once open.
std::optional<File> open_for_reading(const std::string& path);

// fstat of the open file.
std::optional<struct stat> describe(const File& file);

// read(2) retried on EINTR: bytes read (0 at the end) or -1.
long read_some(const File& file, void* into, std::size_t max);

// write(2) until all `size` bytes are written, retried on EINTR and after short writes; false on
// any failure (errno says which), a write that takes nothing included.
bool write_all(int fd, const void* data, std::size_t size);

// pread(2) retried on EINTR: bytes read from `offset` on (0 at the end) or -1. The file's own
// position is neither used nor moved, so several threads may read one file at once.
long read_some_at(const File& file, void* into, std::size_t max, std::uint64_t offset);

// The last component of a path, trailing slashes ignored; empty for "/", "." and "..".
std::string_view last_component(std::string_view path);

// Text from bytes that should be UTF-8: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace varelune::files
