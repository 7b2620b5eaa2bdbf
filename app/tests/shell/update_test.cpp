// The updater's pieces on their own: release signatures made by Debian's minisign, the server's
// offer, and unpacking and swapping a release beside a real install folder. Archives are written
// here with libarchive, so a test can put any name or file type into one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include "shell/update/fetch.h"
#include "shell/update/offer.h"
#include "shell/update/package.h"
#include "shell/update/signature.h"
#include "temp_dir.h"

namespace varelune::shell::update {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode through rdbuf, so key and signature files come back byte for
// byte, newlines included.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// `command -v` exits with 0 only when the tool is found on the PATH; the output is discarded and
// only the exit status decides whether the signature test is skipped.
bool has_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

// A minisign key pair without a password in `dir`, and the page's form of its public key.
struct KeyPair {
    fs::path secret;
    std::string public_base64;
};

// -G makes a new key pair and -W leaves the secret key without a password, so later signing never
// prompts; the public key goes to NAME.pub and the secret key to NAME.key in the temporary folder.
KeyPair make_key(const TempDir& dir, const std::string& name) {
    const fs::path pub = dir.path / (name + ".pub");
    const fs::path sec = dir.path / (name + ".key");
    const std::string command = "minisign -G -W -p " + pub.string() + " -s " + sec.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Base64 of the whole key file, as the build setting holds it.
    const std::string text = read_text(pub);
    // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so the
    // string starts one byte too long and is cut at that NUL two lines below.
    std::string encoded(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.find('\0'));
    return {sec, encoded};
}

// Signs `file` with the pair's secret key, writing `trusted` into the trusted comment and placing
// any extra minisign flags, such as -l, before the others; returns the signature file's text.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted, const std::string& extra = "") {
    const fs::path sig = file.string() + ".minisig";
    // The old signature is removed first so that a failed signing cannot leave the previous case's
    // signature behind to be read back.
    fs::remove(sig);
    const std::string command = "minisign -S " + extra + " -s " + key.secret.string() + " -m " + file.string() +
                                " -x " + sig.string() + " -t '" + trusted + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_text(sig);
}

// Each case runs verify with the public key of "release" and the expected version "0.5.20"; an
// empty expected text means acceptance, otherwise the exact error constant must come back.
TEST(UpdateSignature, AcceptsOnlyTheReleaseKeySigningTheOfferedVersion) {
    if (!has_minisign()) GTEST_SKIP() << "minisign missing";
    TempDir dir;
    const KeyPair release = make_key(dir, "release");
    const KeyPair other = make_key(dir, "other");
    const std::string archive = "release archive bytes";
    const fs::path file = dir.file("release.tar.gz", bytes_of(archive));
    auto key = parse_public_key(release.public_base64);
    ASSERT_TRUE(key.has_value());

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        std::string expected;  // empty: accepted
    };
    const std::string good = sign(release, file, "version:0.5.20");
    std::string tampered_comment = good;
    // "version:0.5.20" is 14 characters, so only the version inside the trusted comment changes;
    // the global signature still covers the old comment, so the edit must be caught as an invalid
    // signature rather than as a wrong version.
    tampered_comment.replace(tampered_comment.find("version:0.5.20"), 14, "version:0.5.21");
    // The version must be a whole tab-separated field of the trusted comment: it is found among
    // other fields, but "0.5.200" does not match "0.5.20", an older version is refused too, and
    // the legacy signature made with -l is refused as invalid.
    const Case cases[] = {
        {"good", good, archive, ""},
        {"among other fields", sign(release, file, "timestamp:1\tversion:0.5.20\tfile:x"), archive, ""},
        {"a changed archive byte", good, "release archive bytez", std::string(SIGNATURE_INVALID)},
        {"another key", sign(other, file, "version:0.5.20"), archive, std::string(WRONG_KEY)},
        {"no version", sign(release, file, "timestamp:1"), archive, std::string(WRONG_VERSION)},
        {"an older version", sign(release, file, "version:0.5.18"), archive, std::string(WRONG_VERSION)},
        {"a version that only starts alike", sign(release, file, "version:0.5.200"), archive,
         std::string(WRONG_VERSION)},
        {"a trusted comment edited afterwards", tampered_comment, archive, std::string(SIGNATURE_INVALID)},
        {"the legacy form", sign(release, file, "version:0.5.20", "-l"), archive, std::string(SIGNATURE_INVALID)},
        {"not a signature", "hello\n", archive, std::string(SIGNATURE_INVALID)},
    };
    for (const auto& c : cases) {
        auto result = verify(bytes_of(c.data), c.signature, *key, "0.5.20");
        EXPECT_EQ(result.ok() ? std::string() : result.error(), c.expected) << c.name;
    }
}

TEST(UpdateSignature, RefusesAKeyThatIsNotAMinisignKeyFile) {
    // Four texts that must not parse: an empty one, one that is not base64, and two that are valid
    // base64 but whose decoded content is not a minisign public key file.
    for (const char* text : {"", "not base64!", "aGVsbG8=", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldTCg=="}) {
        EXPECT_FALSE(parse_public_key(text).has_value()) << text;
    }
}

// read_offer is given the running version "0.5.19": an offer with a higher version yields an
// offer, an equal or lower one yields none, and anything malformed yields INVALID_ANSWER.
TEST(UpdateOffer, TakesOnlyANewerWellFormedOffer) {
    struct Case {
        const char* answer;
        const char* outcome;  // "offer", "none" or the failure text
    };
    // Kept in a named string so that the c_str pointers stored in the case table below stay valid
    // for the whole loop.
    const std::string invalid(INVALID_ANSWER);
    // "0.10.0" must beat "0.5.19", so the parts are compared as numbers, not as text; a two-part
    // version, a suffix, a missing signature, a numeric version, an array and HTML are all
    // refused.
    const Case cases[] = {
        {R"({"version":"0.5.20","url":"https://h/r.tar.gz","signature":"s"})", "offer"},
        {R"({"version":"0.10.0","url":"https://h/r.tar.gz","signature":"s"})", "offer"},
        {R"({"version":"0.5.19","url":"https://h/r.tar.gz","signature":"s"})", "none"},
        {R"({"version":"0.4.99","url":"https://h/r.tar.gz","signature":"s"})", "none"},
        {R"({"version":"0.5","url":"https://h/r.tar.gz","signature":"s"})", invalid.c_str()},
        {R"({"version":"0.5.20-rc1","url":"https://h/r.tar.gz","signature":"s"})", invalid.c_str()},
        {R"({"version":"0.5.20","url":"https://h/r.tar.gz"})", invalid.c_str()},
        {R"({"version":0.5,"url":"https://h/r.tar.gz","signature":"s"})", invalid.c_str()},
        {R"(["0.5.20"])", invalid.c_str()},
        {"<html>", invalid.c_str()},
    };
    for (const auto& c : cases) {
        auto offer = read_offer(bytes_of(c.answer), "0.5.19");
        // Folds three outcomes into one string: the error text when reading fails, otherwise
        // "offer" or "none" by whether an offer is present.
        std::string outcome = !offer.ok() ? offer.error() : offer->has_value() ? "offer" : "none";
        EXPECT_EQ(outcome, c.outcome) << c.answer;
    }
}

// One archive member: a name, a type and its content.
struct Member {
    std::string name;
    // The type is a libarchive file type such as AE_IFREG or AE_IFLNK, and the mode gives only the
    // permission bits set on the entry.
    mode_t type = AE_IFREG;
    mode_t mode = 0644;
    std::string content;
    // For a symlink this is its target; for a regular member a non-empty link makes it a hard link
    // to that name instead of a file with content.
    std::string link;  // symlink or hard-link target
};

// Writes the members as a gzip-compressed pax tar in memory, so a test can put absolute or
// climbing names, links, devices and pipes into an archive without creating any of them on disk.
std::vector<std::uint8_t> tar_gz(const std::vector<Member>& members) {
    // The whole compressed archive must fit in this fixed 1 MiB buffer; `used` receives the number
    // of bytes actually written.
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& m : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, m.name.c_str());
        archive_entry_set_filetype(entry, m.type);
        archive_entry_set_perm(entry, m.mode);
        if (m.type == AE_IFLNK) archive_entry_set_symlink(entry, m.link.c_str());
        // A hard link gets neither a size nor data, since its content belongs to the entry it
        // names.
        if (!m.link.empty() && m.type == AE_IFREG) archive_entry_set_hardlink(entry, m.link.c_str());
        // Only a plain regular file gets a size and content; symlinks, devices, pipes, folders and
        // hard links are written as a header alone.
        if (m.type == AE_IFREG && m.link.empty()) archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
        archive_write_header(writer, entry);
        if (m.type == AE_IFREG && m.link.empty()) archive_write_data(writer, m.content.data(), m.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    // Trims the buffer to the bytes written, dropping the unused tail of the 1 MiB.
    out.resize(used);
    return out;
}

// path -> "mode content" of every entry under `root`, and the entries beside it.
std::map<std::string, std::string> listing(const fs::path& root) {
    // Maps each entry's path relative to root to its numeric st_mode and, for regular files, its
    // content; lstat is used so a link is listed as a link and its target is never read.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        out[fs::relative(entry.path(), root).string()] =
            std::to_string(st.st_mode) + " " + (S_ISREG(st.st_mode) ? read_text(entry.path()) : "");
    }
    return out;
}

// Returns the sorted names directly inside `parent`, so two calls compare equal regardless of
// directory iteration order, which lets the tests catch anything left next to the install folder.
std::vector<std::string> beside(const fs::path& parent) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An install folder named "varelune" inside a temporary folder, so its siblings can be checked; it
// holds an executable program, resources/marker with the old version, and a manifest whose first
// line names the program and version, followed by the files it lists.
struct InstallFolder {
    TempDir dir;
    fs::path install;

    InstallFolder() : install(dir.path / "varelune") {
        fs::create_directories(install / "resources");
        std::ofstream(install / "varelune") << "old program";
        fs::permissions(install / "varelune", fs::perms(0755));
        std::ofstream(install / "resources" / "marker") << "0.5.19";
        std::ofstream(install / "install.manifest") << "varelune 0.5.19\nvarelune\nresources/marker\n";
    }
};

// The names start with "./" as tar writes them for a folder archived as "."; the program is
// executable and the manifest is for 0.5.20.
const Member PROGRAM{"./varelune", AE_IFREG, 0755, "new program", ""};
const Member MANIFEST{"./install.manifest", AE_IFREG, 0644, "varelune 0.5.20\nvarelune\n", ""};

// Only a regular file install.manifest whose first line names this program counts; a build folder,
// another program's manifest, an empty manifest, a manifest that is a folder and a link to a good
// manifest are all refused.
TEST(UpdatePackage, OnlyAFolderWithAManifestIsAnInstallFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool install;
    };
    const Case cases[] = {
        {"written by the install", [](const fs::path& f) { std::ofstream(f / "install.manifest") << "varelune 0.5.19\n"; },
         true},
        {"a build folder", [](const fs::path& f) { std::ofstream(f / "CMakeCache.txt") << "x"; }, false},
        {"another program's manifest", [](const fs::path& f) { std::ofstream(f / "install.manifest") << "other 1\n"; },
         false},
        {"an empty manifest", [](const fs::path& f) { std::ofstream(f / "install.manifest"); }, false},
        {"a manifest that is a folder", [](const fs::path& f) { fs::create_directory(f / "install.manifest"); }, false},
        {"a manifest that is a link",
         [](const fs::path& f) {
             std::ofstream(f / "elsewhere") << "varelune 0.5.19\n";
             // The link points at a file with valid content, so only the file type of
             // install.manifest itself can make this case come out false.
             fs::create_symlink(f / "elsewhere", f / "install.manifest");
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Each case gets its own empty temporary folder, so one case's files cannot decide
        // another's result.
        c.make(dir.path);
        EXPECT_EQ(is_install_folder(dir.path), c.install) << c.name;
    }
}

// Every case must fail with PACKAGE_DAMAGED and leave the install folder's contents and its
// siblings exactly as listed before, so no half-unpacked folder may remain next to it.
TEST(UpdatePackage, RefusesEveryUnsafeOrIncompletePackageAndLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> archive;
    };
    // The cases cover escaping names, links, devices and pipes, a missing program or manifest, a
    // program that is not executable or not a file, bytes that are not a gzip tar, and a truncated
    // archive.
    const Case cases[] = {
        {"an absolute name", tar_gz({PROGRAM, {"/tmp/varelune-escape", AE_IFREG, 0644, "x", ""}})},
        {"a name climbing out", tar_gz({PROGRAM, {"resources/../../escape", AE_IFREG, 0644, "x", ""}})},
        {"a symbolic link", tar_gz({PROGRAM, {"resources/link", AE_IFLNK, 0777, "", "/etc/passwd"}})},
        {"a hard link", tar_gz({PROGRAM, {"resources/hard", AE_IFREG, 0644, "", "varelune"}})},
        {"a device", tar_gz({PROGRAM, {"resources/dev", AE_IFCHR, 0644, "", ""}})},
        {"a pipe", tar_gz({PROGRAM, {"resources/fifo", AE_IFIFO, 0644, "", ""}})},
        {"no program", tar_gz({MANIFEST, {"resources/marker", AE_IFREG, 0644, "0.5.20", ""}})},
        {"no manifest", tar_gz({PROGRAM, {"resources/marker", AE_IFREG, 0644, "0.5.20", ""}})},
        {"a program that cannot run", tar_gz({MANIFEST, {"varelune", AE_IFREG, 0644, "new program", ""}})},
        {"a program that is a folder", tar_gz({MANIFEST, {"varelune", AE_IFDIR, 0755, "", ""}})},
        {"not a gzip-compressed tar", bytes_of("plain text, not an archive")},
        {"cut short", [] {
             auto whole = tar_gz({PROGRAM, {"resources/big", AE_IFREG, 0644, std::string(200000, 'x'), ""}});
             // Halving the archive ends the gzip stream partway, so reading fails before the
             // archive's end is reached.
             whole.resize(whole.size() / 2);
             return whole;
         }()},
    };
    for (const auto& c : cases) {
        // A fresh install folder per case, so a case that damaged one cannot hide a fault in the
        // next.
        InstallFolder folder;
        const auto before = listing(folder.install);
        const auto around = beside(folder.dir.path);
        auto unpacked = unpack_beside(c.archive, folder.install);
        ASSERT_FALSE(unpacked.ok()) << c.name;
        EXPECT_EQ(unpacked.error(), PACKAGE_DAMAGED) << c.name;
        EXPECT_EQ(listing(folder.install), before) << c.name;
        EXPECT_EQ(beside(folder.dir.path), around) << c.name;
        // An absolute member name must not have been written outside the folder; this is the path
        // named in the first case.
        EXPECT_FALSE(fs::exists("/tmp/varelune-escape")) << c.name;
    }
}

// After unpack_beside and swap_in the install folder holds the new release, the old one survives
// unchanged under previous_folder, and the parent holds nothing but those two folders.
TEST(UpdatePackage, SwapsTheReleaseInAndKeepsThePreviousVersionUntilTheNextUpdate) {
    InstallFolder folder;
    const auto old_listing = listing(folder.install);
    // Explicit entries for "./" and "./resources/" are included, and unpacking is still expected
    // to succeed with them.
    auto archive = tar_gz({{"./", AE_IFDIR, 0755, "", ""},
                           PROGRAM,
                           MANIFEST,
                           {"./resources/", AE_IFDIR, 0755, "", ""},
                           {"./resources/marker", AE_IFREG, 0644, "0.5.20", ""}});
    auto unpacked = unpack_beside(archive, folder.install);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    ASSERT_TRUE(swap_in(*unpacked, folder.install).ok());
    EXPECT_EQ(read_text(folder.install / "varelune"), "new program");
    EXPECT_EQ(read_text(folder.install / "resources" / "marker"), "0.5.20");
    // The program's 0755 mode from the archive must survive the swap, since the swapped-in program
    // has to be runnable.
    EXPECT_TRUE(fs::status(folder.install / "varelune").permissions() == fs::perms(0755));
    EXPECT_EQ(listing(previous_folder(folder.install)), old_listing);
    // ".varelune.previous" is the kept folder's name for an install folder named "varelune"; no
    // temporary is expected beside it.
    EXPECT_EQ(beside(folder.dir.path), (std::vector<std::string>{".varelune.previous", "varelune"}));

    // The next update replaces the kept version with the one it replaces.
    auto again = unpack_beside(tar_gz({{"varelune", AE_IFREG, 0755, "newest program", ""}, MANIFEST}), folder.install);
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(swap_in(*again, folder.install).ok());
    EXPECT_EQ(read_text(folder.install / "varelune"), "newest program");
    EXPECT_EQ(read_text(previous_folder(folder.install) / "varelune"), "new program");
}

// Of the three siblings only ".varelune.update-Ab12Cd", whose name has the temporary's form, must
// go; ".varelune.update-notes" and the user's "other" must be kept.
TEST(UpdatePackage, TidyingRemovesWhatAKilledInstallLeftAndRestoresAMissingFolder) {
    InstallFolder folder;
    fs::create_directories(folder.dir.path / ".varelune.update-Ab12Cd" / "resources");
    std::ofstream(folder.dir.path / ".varelune.update-Ab12Cd" / "varelune") << "half";
    std::ofstream(folder.dir.path / ".varelune.update-notes") << "not ours: the name is not a temporary's";
    std::ofstream(folder.dir.path / "other") << "a file of the user's";
    tidy(folder.install);
    EXPECT_EQ(beside(folder.dir.path), (std::vector<std::string>{".varelune.update-notes", "other", "varelune"}));

    // Killed between the two renames of the fallback swap: the old version is put back.
    const auto before = listing(folder.install);
    // Moving the install folder to the kept folder's name leaves nothing at the install path, as
    // after a kill between the two renames; tidy must move it back unchanged.
    fs::rename(folder.install, previous_folder(folder.install));
    tidy(folder.install);
    EXPECT_EQ(listing(folder.install), before);
}

}  // namespace
}  // namespace varelune::shell::update
