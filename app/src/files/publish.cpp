#include "files/publish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace varelune::files {

namespace {

constexpr std::string_view TEMP_PREFIX = ".tmp";
constexpr std::string_view TEMP_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TEMP_RANDOM = 6;
// 62^6 names make a clash rare; a few retries make one harmless.
constexpr int TEMP_ATTEMPTS = 32;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string temp_name() {
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, TEMP_ALPHABET.size() - 1);
    std::string name(TEMP_PREFIX);
    for (std::size_t i = 0; i < TEMP_RANDOM; ++i) name.push_back(TEMP_ALPHABET[pick(device)]);
    return name;
}

// Publishes `from` as `to` without ever replacing `to`. File systems without an exclusive rename
// get a hard link, which fails on an existing name just the same, and then lose the temporary
// name.
bool publish_new(const File& folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder.fd(), from.c_str(), folder.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::linkat(folder.fd(), from.c_str(), folder.fd(), to.c_str(), 0) != 0) return false;
    ::unlinkat(folder.fd(), from.c_str(), 0);
    return true;
}

}  // namespace

bool acceptable_destination(std::string_view path, std::span<const std::string_view> allowed) {
    // A cut path would land elsewhere than the name that was checked.
    if (path.empty() || path.front() != '/' || !whole_path(path)) return false;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::any_of(allowed.begin(), allowed.end(),
                       [&](std::string_view a) { return equal_ascii_nocase(extension, a); });
}

std::pair<std::string, std::string> split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t folder_length = slash == 0 ? 1 : slash;
    return {std::string(path.data(), folder_length), std::string(path.data() + slash + 1, path.size() - slash - 1)};
}

mode_t published_mode(Access access) {
    if (access == Access::Private) return S_IRUSR | S_IWUSR;
    // umask() can only be read by setting it, which would race with other threads creating
    // files; the kernel reports it without changing it.
    const mode_t mask = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
        return static_cast<mode_t>(S_IWGRP | S_IWOTH);
    }();
    return static_cast<mode_t>(0666 & ~mask);
}

PendingFile::PendingFile(File folder, std::string name, File file, in_flight::Entry entry, Access access)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      file_(std::move(file)),
      entry_(std::move(entry)),
      access_(access) {}

std::unique_ptr<PendingFile> PendingFile::create(const std::string& folder_path, Access access) {
    const int folder_fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return nullptr;
    File folder(folder_fd);
    for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
        std::string name = temp_name();
        const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            File file(fd);
            struct stat st {};
            // `folder_path` names the folder for the record, which a later start reads if this
            // process is killed before the file is published or removed.
            in_flight::Entry entry =
                ::fstat(fd, &st) == 0
                    ? in_flight::Entry::note((folder_path == "/" ? "" : folder_path) + "/" + name, st.st_dev, st.st_ino)
                    : in_flight::Entry();
            return std::unique_ptr<PendingFile>(
                new PendingFile(std::move(folder), std::move(name), std::move(file), std::move(entry), access));
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

PendingFile::~PendingFile() {
    if (!published_) ::unlinkat(folder_.fd(), name_.c_str(), 0);
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(file_.fd(), bytes.data(), bytes.size());
}

bool PendingFile::flush() { return ::fdatasync(file_.fd()) == 0; }

bool PendingFile::publish(const std::string& name, Publish mode) {
    // The file's access is set only now, so nobody else could read it while it was incomplete.
    if (access_ != Access::Private && ::fchmod(file_.fd(), published_mode(access_)) != 0) return false;
    if (mode == Publish::New) {
        published_ = publish_new(folder_, name_, name);
    } else {
        published_ = ::renameat(folder_.fd(), name_.c_str(), folder_.fd(), name.c_str()) == 0;
    }
    // The file is already published, so a failure here changes nothing for the caller.
    if (published_) ::fsync(folder_.fd());
    return published_;
}

models::Result<void, std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               Access access) {
    const auto failed = [&](std::string_view what) {
        return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
    };
    if (!path.is_absolute()) return "could not write " + path.string() + ": not an absolute path";
    const auto [folder, name] = split_path(path.string());
    auto file = PendingFile::create(folder, access);
    if (!file) return failed("could not create a temporary file for");
    if (!file->write(bytes) || !file->flush()) return failed("could not write");
    if (!file->publish(name, Publish::Replace)) return failed("could not rename to");
    return {};
}

models::Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                               Access access) {
    return replace_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), access);
}

models::Result<void, std::string> publish_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return "could not rename to " + to.string() + ": " + std::strerror(errno);
    }
    const int parent = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
        // The folder is already in place, so a failure here changes nothing for the caller.
        ::fsync(parent);
        ::close(parent);
    }
    return {};
}

}  // namespace varelune::files
