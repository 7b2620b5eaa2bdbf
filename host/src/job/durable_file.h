#pragma once

#include <string>

namespace varelune::host::job {

// Every write of the helper that a reader may see while the helper runs or after it died goes
// through this file: a reader of the job folder finds either the whole file or none, never a torn one.

// Whether publish() first waits for the bytes to reach the disk. A file its caller takes from the job
// folder only once the helper has ended, and removes with the folder, needs the rename alone: its
// reader still finds the whole file or none, and the wait for the disk (tens of milliseconds for a
// song's output on a busy machine) would only hold the caller's reply.
enum class Flush { ToDisk, RenameOnly };

// A file written under a temporary name beside its final one (mode 0644) and renamed into place by
// publish(), by default once its bytes reached the disk; an unpublished file is removed on destruction.
class DurableFile {
public:
    // Raises the sentence when the temporary file cannot be made.
    DurableFile(std::string file, const std::string& sentence);
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    // The open temporary file, for writers that take a descriptor and do not close it.
    int descriptor() const { return fd_; }
    // Appends the bytes; raises the sentence on failure.
    void write(const std::string& bytes, const std::string& sentence);
    // Forces the bytes to disk (unless told otherwise), closes and renames into place; raises the
    // sentence on failure, and the temporary file is removed.
    void publish(const std::string& sentence, Flush flush = Flush::ToDisk);

private:
    std::string file_;
    std::string temporary_;
    int fd_ = -1;
};

// The bytes as one DurableFile, published at once.
void writeAtomically(const std::string& file, const std::string& bytes, const std::string& sentence,
                     Flush flush = Flush::ToDisk);

// A log of lines, each appended in one write and forced to disk before the call returns, so that a
// crash right after it cannot lose or tear the line. Created owner-only when missing.
class DurableLog {
public:
    // Raises the sentence when the file cannot be opened.
    DurableLog(const std::string& file, std::string sentence);
    ~DurableLog();
    DurableLog(const DurableLog&) = delete;
    DurableLog& operator=(const DurableLog&) = delete;

    // Raises the sentence given at opening on failure.
    void append(const std::string& line);

private:
    std::string sentence_;
    int fd_ = -1;
};

}  // namespace varelune::host::job
