#pragma once
// The record of temporary files in flight. An export writes to a hidden temporary file beside its
// destination; a process killed before publishing it leaves that file behind. Each temporary file
// is therefore noted, while it exists, as one small entry in a record folder, and the next start
// removes the files that a dead run's entries name. An entry is locked by its living process, so a
// second running instance never loses its files, and a file is removed only if it is still the
// very file noted (same device and inode): nothing that is not on the record is ever touched.

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace varelune::files::in_flight {

// Uses `folder` (created if missing) for the record and removes what dead runs left; returns how
// many leftover files were removed. Without a call, nothing is recorded. Called once at start-up,
// before any export can run.
std::size_t start(const std::string& folder);

// One temporary file on the record, from its creation until it is published or removed.
class Entry {
public:
    Entry() = default;
    // Notes the file at the absolute path `path` (already created, with this device and inode).
    // When the record cannot be written the file is simply not on it.
    static Entry note(const std::string& path, dev_t device, ino_t inode);
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Takes the file off the record: it was published or removed.
    ~Entry();

private:
    Entry(std::string entry_path, int fd) : entry_path_(std::move(entry_path)), fd_(fd) {}
    std::string entry_path_;
    int fd_ = -1;
};

}  // namespace varelune::files::in_flight
