/*
 * Publishes files whole through a temporary file beside the final name and a rename, and appends
 * log lines that are forced to disk. DurableFile makes the temporary file in its constructor and
 * takes bytes through write() or its descriptor. publish() syncs, closes and renames it, and the
 * destructor closes and deletes whatever was not published. writeAtomically runs that sequence
 * once; DurableLog keeps one append-only descriptor open.
 */
#include "job/durable_file.h"

#include "job/host_error.h"
#include "job/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace varelune::host::job {

namespace {

// Loops over partial writes and retries on EINTR; a zero-byte write counts as a failure, so the
// loop cannot spin.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DurableFile::DurableFile(std::string file, const std::string& sentence) : file_(std::move(file)) {
    const std::size_t slash = file_.find_last_of('/');
    // The temporary file shares the final file's directory so that the rename replaces it in one
    // step; a bare name uses the current directory.
    const std::string directory = slash == std::string::npos ? std::string(".") : file_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? file_ : file_.substr(slash + 1);
    const std::string pattern = path(directory, "." + base + ".XXXXXX");
    // mkstemp replaces the Xs in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    require(fd_ >= 0, sentence);
    temporary_ = name.data();
    // The job folder's files are read by the calling program, which may not be this user's shell.
    if (::fchmod(fd_, 0644) != 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(temporary_.c_str());
        // Cleared so the destructor does not unlink the name a second time.
        temporary_.clear();
        throw HostError(sentence);
    }
}

DurableFile::~DurableFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void DurableFile::write(const std::string& bytes, const std::string& sentence) {
    require(fd_ >= 0 && writeAll(fd_, bytes), sentence);
}

void DurableFile::publish(const std::string& sentence, Flush flush) {
    require(fd_ >= 0, sentence);
    const bool synced = flush == Flush::RenameOnly || ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    // Marked closed before the rename is checked, so after a failed rename the destructor only
    // deletes the temporary file.
    fd_ = -1;
    require(synced && closed && std::rename(temporary_.c_str(), file_.c_str()) == 0, sentence);
    temporary_.clear();
}

void writeAtomically(const std::string& file, const std::string& bytes, const std::string& sentence, Flush flush) {
    DurableFile out(file, sentence);
    out.write(bytes, sentence);
    out.publish(sentence, flush);
}

DurableLog::DurableLog(const std::string& file, std::string sentence) : sentence_(std::move(sentence)) {
    // O_APPEND puts every write at the current end of the file.
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    require(fd_ >= 0, sentence_);
}

DurableLog::~DurableLog() {
    if (fd_ >= 0) ::close(fd_);
}

void DurableLog::append(const std::string& line) {
    require(writeAll(fd_, line) && ::fsync(fd_) == 0, sentence_);
}

}  // namespace varelune::host::job
