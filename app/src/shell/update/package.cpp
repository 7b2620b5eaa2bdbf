/*
 * unpack_beside extracts a gzip tar release into a hidden temporary folder beside the install
 * folder and checks that it holds the program and a manifest. swap_in then takes the folder it
 * returned and puts it in place, keeping the replaced tree under a hidden ".previous" name. tidy
 * restores that tree when the install folder is missing and removes unpack folders left behind.
 * Files and folders are flushed to disk before the swap, and the parent folder after it.
 */
#include "shell/update/package.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "files/local_file.h"

namespace varelune::shell::update {

namespace fs = std::filesystem;

namespace {

// A package is the program and its few helpers; anything far larger is not one of ours.
constexpr std::uint64_t MAX_UNPACKED_BYTES = 4ULL << 30;
// Every header read counts, folders included, so an archive with more than 100000 entries fails.
constexpr std::size_t MAX_ENTRIES = 100000;

// Appended piece by piece: GCC 12's -Wrestrict raises a false alarm on `"." + string` at -O3.
std::string hidden_name(const fs::path& install_dir, const char* suffix) {
    // For an install folder /opt/varelune and suffix ".previous", this gives ".varelune.previous".
    std::string name = ".";
    name += install_dir.filename().string();
    name += suffix;
    return name;
}

// mkdtemp adds six characters to this prefix, and tidy relies on that exact length when it finds
// leftover folders.
std::string unpack_prefix(const fs::path& install_dir) {
    return hidden_name(install_dir, ".update-");
}

// The entry's name relative to the package root, or empty when it is not a plain relative name
// (the root entry "./" itself gives ".").
std::optional<fs::path> relative_name(const char* raw) {
    // "./bin/tool" gives "bin/tool", while "/etc/x" and "a/../b" give none. Empty and "." parts
    // are dropped, so nothing can name a place outside the root.
    if (raw == nullptr || *raw == '\0' || raw[0] == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(raw)) {
        std::string piece = part.string();
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") return std::nullopt;
        out /= part;
    }
    if (out.empty()) return fs::path(".");
    return out;
}

// fsync on a folder's descriptor makes its entries, such as new names from renames, durable.
bool sync_path(const fs::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Flushes every folder of the unpacked tree (files were flushed as they were written).
bool sync_folders(const fs::path& root) {
    std::error_code ec;
    if (!sync_path(root, O_RDONLY | O_DIRECTORY)) return false;
    // The first error from the iterator ends the walk with false. Symlinked folders are skipped
    // rather than followed.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && !sync_path(it->path(), O_RDONLY | O_DIRECTORY)) return false;
    }
    return !ec;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

bool extract(archive* reader, const fs::path& root) {
    archive_entry* entry = nullptr;
    std::uint64_t total = 0;
    std::size_t entries = 0;
    std::vector<char> block(1 << 16);
    while (true) {
        // Only the end of the archive ends the loop with success. Every other exit is a failure,
        // and unpack_beside then removes the partial tree.
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK || ++entries > MAX_ENTRIES) return false;
        auto name = relative_name(archive_entry_pathname(entry));
        // Any hard link or symlink entry fails the whole package; links are not skipped.
        if (!name || archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) return false;
        const fs::path target = root / *name;
        const auto type = archive_entry_filetype(entry);
        // The mask drops setuid, setgid, sticky and group or other write bits. Folders then get
        // 0700 added so their contents can be created, and files are created with at least 0600.
        const auto mode = static_cast<mode_t>(archive_entry_perm(entry) & 0755);
        std::error_code ec;
        if (type == AE_IFDIR) {
            // The root entry "./" names the folder mkdtemp already made.
            if (*name == ".") continue;
            fs::create_directories(target, ec);
            if (ec || ::chmod(target.c_str(), mode | 0700) != 0) return false;
            continue;
        }
        // Devices, FIFOs and other entry types fail the package, as does a file named for the root
        // itself.
        if (type != AE_IFREG || *name == ".") return false;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return false;
        // O_EXCL makes a name that appears twice in the archive fail instead of overwriting the
        // first file. O_NOFOLLOW refuses a symlink at the final name.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
        if (fd < 0) return false;
        bool ok = true;
        while (ok) {
            // archive_read_data returns 0 at the end of the entry and a negative value on error. A
            // negative value adds nothing to the total and sets ok to false.
            la_ssize_t n = archive_read_data(reader, block.data(), block.size());
            if (n == 0) break;
            total += static_cast<std::uint64_t>(n > 0 ? n : 0);
            // The total runs across all entries, so the package fails as soon as its files
            // together pass 4 GiB.
            ok = n > 0 && total <= MAX_UNPACKED_BYTES && files::write_all(fd, block.data(), static_cast<std::size_t>(n));
        }
        // Each file is flushed before it is closed, so sync_folders only has to flush the folders.
        ok = ok && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) return false;
    }
}

bool holds_program(const fs::path& root) {
    struct stat st {};
    const fs::path program = root / PROGRAM_NAME;
    // lstat means a symlink named like the program does not count; only a regular file with the
    // owner's execute bit passes.
    return ::lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

}  // namespace

bool is_install_folder(const fs::path& folder) {
    const fs::path manifest = folder / MANIFEST_NAME;
    struct stat st {};
    // The manifest must be a regular file, not a link. Its first line must be PROGRAM_NAME, a
    // space and at least one more character: "<name> 1.2.3" passes, while "<name> " alone fails.
    if (::lstat(manifest.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(manifest);
    std::string first;
    std::getline(in, first);
    const std::string expected = std::string(PROGRAM_NAME) + " ";
    return first.size() > expected.size() && first.compare(0, expected.size(), expected) == 0;
}

fs::path previous_folder(const fs::path& install_dir) {
    return install_dir.parent_path() / hidden_name(install_dir, ".previous");
}

models::Result<fs::path, std::string> unpack_beside(std::span<const std::uint8_t> data, const fs::path& install_dir) {
    // The temporary folder sits in the install folder's parent, so the later renames stay on one
    // file system. mkdtemp fills in the six X characters in place in `pattern`.
    std::string pattern = (install_dir.parent_path() / (unpack_prefix(install_dir) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return models::Result<fs::path, std::string>::failure("The update could not be unpacked: " +
                                                              std::system_category().message(errno) + ".");
    }
    const fs::path root = pattern;
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    // The chain stops at the first failing step. libarchive reads `data` in place, so it must stay
    // valid until the reader is freed on return.
    bool ok = reader != nullptr && archive_read_support_filter_gzip(reader.get()) == ARCHIVE_OK &&
              archive_read_support_format_tar(reader.get()) == ARCHIVE_OK &&
              archive_read_open_memory(reader.get(), data.data(), data.size()) == ARCHIVE_OK &&
              extract(reader.get(), root) && holds_program(root) && is_install_folder(root) && sync_folders(root) &&
              sync_path(root.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!ok) {
        std::error_code ec;
        fs::remove_all(root, ec);
        return models::Result<fs::path, std::string>::failure(std::string(PACKAGE_DAMAGED));
    }
    return root;
}

models::Result<void, std::string> swap_in(const fs::path& unpacked, const fs::path& install_dir) {
    // Any earlier ".previous" tree is removed first, since a rename onto a non-empty folder fails.
    const fs::path previous = previous_folder(install_dir);
    std::error_code ec;
    fs::remove_all(previous, ec);
    auto failed = [&](int error) {
        fs::remove_all(unpacked, ec);
        return models::Result<void, std::string>::failure("The update could not be installed: " +
                                                          std::system_category().message(error) + ".");
    };
    // The exchange swaps both names at once, so the install path always names a complete tree.
    if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) {
        // The unpacked name now holds the old version.
        if (::rename(unpacked.c_str(), previous.c_str()) != 0) fs::remove_all(unpacked, ec);
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the exchange: two renames, the first undone when the second fails.
        if (::rename(install_dir.c_str(), previous.c_str()) != 0) return failed(errno);
        if (::rename(unpacked.c_str(), install_dir.c_str()) != 0) {
            int error = errno;
            ::rename(previous.c_str(), install_dir.c_str());
            return failed(error);
        }
    } else {
        // The unpacked tree is removed and the install folder is left as it was.
        return failed(errno);
    }
    // The parent folder is flushed so that the new names persist.
    sync_path(install_dir.parent_path(), O_RDONLY | O_DIRECTORY);
    return {};
}

void tidy(const fs::path& install_dir) {
    std::error_code ec;
    const fs::path previous = previous_folder(install_dir);
    // A missing install folder next to a ".previous" folder is the state between the two fallback
    // renames; moving ".previous" back restores the old version.
    if (!fs::exists(install_dir, ec) && fs::is_directory(previous, ec)) {
        ::rename(previous.c_str(), install_dir.c_str());
    }
    const std::string prefix = unpack_prefix(install_dir);
    for (fs::directory_iterator it(install_dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only folders named with the unpack prefix plus exactly six characters, which are not
        // symlinks, are removed; other hidden names are left alone.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 && it->is_directory(ec) &&
            !it->is_symlink(ec)) {
            std::error_code remove_ec;
            fs::remove_all(it->path(), remove_ec);
        }
    }
}

}  // namespace varelune::shell::update
