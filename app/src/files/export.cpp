#include "files/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "files/in_flight.h"
#include "files/local_file.h"

namespace varelune::files {

namespace {

using files::File;

constexpr std::string_view TEMP_PREFIX = ".tmp";
constexpr std::string_view TEMP_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TEMP_RANDOM = 6;
// 62^6 names make a clash rare; a few retries make one harmless.
constexpr int TEMP_ATTEMPTS = 32;

AppError save_error() { return AppError::io(std::string(OPERATION), std::string(SAVE_MESSAGE)); }
AppError commit_error() { return AppError::invalid_input(std::string(OPERATION), std::string(COMMIT_MESSAGE)); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The folder and the final name of an absolute path; the name is empty when the path ends in a
// slash. The folder of "/a.wav" is "/".
std::pair<std::string, std::string> split(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t folder_length = slash == 0 ? 1 : slash;
    return {std::string(path.data(), folder_length), std::string(path.data() + slash + 1, path.size() - slash - 1)};
}

std::string temp_name() {
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, TEMP_ALPHABET.size() - 1);
    std::string name(TEMP_PREFIX);
    for (std::size_t i = 0; i < TEMP_RANDOM; ++i) name.push_back(TEMP_ALPHABET[pick(device)]);
    return name;
}

bool write_all(const File& file, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file.fd(), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Publishes `from` as `to` in the folder without ever replacing `to`. File systems without an
// exclusive rename get a hard link, which fails on an existing name just the same, and then lose
// the temporary name.
bool publish(const File& folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder.fd(), from.c_str(), folder.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::linkat(folder.fd(), from.c_str(), folder.fd(), to.c_str(), 0) != 0) return false;
    ::unlinkat(folder.fd(), from.c_str(), 0);
    return true;
}

// The temporary file of one attempt: removed when the attempt ends without publishing it.
class TempFile {
public:
    TempFile(const File& folder, std::string name, File file, in_flight::Entry entry)
        : folder_(folder), name_(std::move(name)), file_(std::move(file)), entry_(std::move(entry)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (!published_) ::unlinkat(folder_.fd(), name_.c_str(), 0);
    }
    // `folder_path` names `folder` for the record of files in flight, which a later start reads
    // if this process is killed before the file is published or removed.
    static std::optional<TempFile> create(const File& folder, const std::string& folder_path) {
        for (int attempt = 0; attempt < TEMP_ATTEMPTS; ++attempt) {
            std::string name = temp_name();
            const int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    S_IRUSR | S_IWUSR);
            if (fd >= 0) {
                File file(fd);
                struct stat st {};
                in_flight::Entry entry = ::fstat(fd, &st) == 0
                                             ? in_flight::Entry::note((folder_path == "/" ? "" : folder_path) + "/" +
                                                                          name, st.st_dev, st.st_ino)
                                             : in_flight::Entry();
                return std::optional<TempFile>(std::in_place, folder, std::move(name), std::move(file),
                                               std::move(entry));
            }
            if (errno != EEXIST) return std::nullopt;
        }
        return std::nullopt;
    }
    const File& file() const { return file_; }
    bool publish_as(const std::string& name) {
        published_ = publish(folder_, name_, name);
        return published_;
    }

private:
    const File& folder_;
    std::string name_;
    File file_;
    // Destroyed after the destructor's body has removed an unpublished file.
    in_flight::Entry entry_;
    bool published_ = false;
};

}  // namespace

std::string extension_message(std::span<const std::string_view> allowed) {
    std::string list;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) list += " or ";
        list += ".";
        list += allowed[i];
    }
    return "Choose an absolute destination ending in " + list + ".";
}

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

AppResult<void> check_new_file(std::string_view destination, std::uint64_t size,
                               std::span<const std::string_view> allowed) {
    if (!acceptable_destination(destination, allowed)) {
        return AppError::invalid_input(std::string(OPERATION), extension_message(allowed));
    }
    if (size == 0) return AppError::invalid_input(std::string(OPERATION), std::string(EMPTY_MESSAGE));
    // Anything at all, a dangling link included, keeps its name. The publish checks again, so
    // this is only the early, friendly refusal.
    struct stat existing {};
    if (::lstat(std::string(destination).c_str(), &existing) == 0) {
        return AppError::invalid_input(std::string(OPERATION), std::string(EXISTS_MESSAGE));
    }
    return {};
}

AppResult<void> write_new_file(std::string_view destination, std::span<const std::uint8_t> bytes,
                               std::span<const std::string_view> allowed, const processing::core::CancelFlag& cancel) {
    if (auto refused = check_new_file(destination, bytes.size(), allowed); !refused.ok()) return refused;

    const std::string path(destination);
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;

    // An absolute path with a file name always has a folder, "/" at least.
    const auto [folder_path, name] = split(path);
    // Both names are resolved against this one open folder, so the file is published where it
    // was written even if the folder's path is changed meanwhile.
    const int folder_fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return save_error();
    const File folder(folder_fd);
    auto temp = TempFile::create(folder, folder_path);
    if (!temp) return save_error();

    for (std::size_t done = 0; done < bytes.size();) {
        if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;
        const std::size_t n = std::min(WRITE_CHUNK, bytes.size() - done);
        if (!write_all(temp->file(), bytes.data() + done, n)) return save_error();
        done += n;
    }
    if (::fsync(temp->file().fd()) != 0) return save_error();
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;

    if (!temp->publish_as(name)) return commit_error();
    // The new name itself reaches the device too; the file is already published, so a failure
    // here changes nothing for the caller.
    ::fsync(folder.fd());
    return {};
}

AppResult<models::ExportResult> export_render(const state::AudioRender& render, const models::ExportRequest& request,
                                    const processing::core::CancelFlag& cancel) {
    if (request.render_id != render.metadata.render_id) {
        return AppError::invalid_input(std::string(OPERATION), std::string(RENDER_CHANGED_MESSAGE));
    }
    static constexpr std::array<std::string_view, 1> WAV = {"wav"};
    if (auto written = write_new_file(request.destination_path, render.bytes, WAV, cancel); !written.ok()) {
        return std::move(written).error();
    }
    return models::ExportResult{request.destination_path, request.render_id};
}

}  // namespace varelune::files
