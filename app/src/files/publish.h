#pragma once
// Writing a file so that it appears whole or not at all. The bytes go to an owner-only temporary
// file beside the destination, reach the storage device, and only then take the final name in
// one rename, with the access its caller chose. The temporary file is on the record of files in
// flight while it exists, so one left by a killed process is removed at the next start; on any
// other failure it is removed at once. The one writer of the back end: exports, sessions, the
// caches and the program's own state.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "files/in_flight.h"
#include "files/local_file.h"
#include "models/result.h"

namespace varelune::files {

// Whether `path` is absolute and its final component's extension is one of `allowed`, compared
// without regard to ASCII case. A name whose only dot leads it, a name ending in a dot and a path
// ending in a slash have no usable extension.
bool acceptable_destination(std::string_view path, std::span<const std::string_view> allowed);

// The folder and the final name of an absolute path; the name is empty when the path ends in a
// slash. The folder of "/a.wav" is "/".
std::pair<std::string, std::string> split_path(std::string_view absolute_path);

// How the finished file takes its name.
enum class Publish : std::uint8_t {
    New,      // fails when the name exists by now, whatever it is
    Replace,  // atomically replaces what the name holds
};

// Who may read a published file. Every file is owner-only while it is written.
enum class Access : std::uint8_t {
    Private,  // 0600: the program's own state and caches
    User,     // 0666 less the user's umask: a file the user chose (an export, a session)
};

// The permission bits a file of this access is published with.
mode_t published_mode(Access access);

// One temporary file ".tmp" + 6 random letters and digits, created exclusively in a folder.
class PendingFile {
public:
    // Opens the folder (an absolute path) and creates the file in it; null (with errno) when
    // either fails. Both names are resolved against this one open folder, so the file is
    // published where it was written even if the folder's path changes meanwhile.
    static std::unique_ptr<PendingFile> create(const std::string& folder_path, Access access);

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the file unless it was published.
    ~PendingFile();

    // Appends all of `bytes`.
    bool write(std::span<const std::uint8_t> bytes);
    // The data reaches the storage device.
    bool flush();
    // Gives the file `name` in its folder; false (the file still temporary) on failure. The
    // folder itself is flushed afterwards so the new name lasts too.
    bool publish(const std::string& name, Publish mode);

private:
    PendingFile(File folder, std::string name, File file, in_flight::Entry entry, Access access);

    File folder_;
    std::string name_;
    File file_;
    // Destroyed after the destructor's body has removed an unpublished file.
    in_flight::Entry entry_;
    Access access_;
    bool published_ = false;
};

// Writes `bytes` as `path` (absolute) through a PendingFile: flushed, then renamed over whatever
// the name holds. On failure nothing changed, and the text says what failed.
models::Result<void, std::string> replace_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                               Access access);
models::Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                               Access access);

// Gives a finished folder (written in full under a temporary name beside `to`) its final name in
// one step, then flushes the parent folder so the name lasts. Fails when `to` holds a folder with
// anything in it; the caller removes `from` on failure.
models::Result<void, std::string> publish_folder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace varelune::files
