/*
 * Tests the writer that saves rendered audio to a new file the user chose, and the render export
 * built on it. Each test makes a fresh temporary folder and calls write_new_file or export_render.
 * It then compares the returned error with the expected AppError constants and checks the folder's
 * full listing, so a refused or failed write is shown to leave neither a file nor a temporary
 * behind. FolderWrites turns the kernel's directory-change notice into a signal in the writing
 * thread, which lets a test set the cancel flag or create a competing file right after the first
 * chunk lands. Tests that change the umask, the file-size limit or a signal handler put the old
 * value back.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/export.h"

using namespace varelune;
namespace fs = std::filesystem;
namespace ex = files;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Allowed-extension lists passed as spans; their order is the order extension_message names them
// in, as in ".wav or .mp3".
constexpr std::array<std::string_view, 1> WAV = {"wav"};
constexpr std::array<std::string_view, 2> WAV_MP3 = {"wav", "mp3"};

// Owns a unique folder made by mkdtemp. The destructor gives the owner full rights on the folder
// itself before removing it, so removal still works after a test has narrowed that folder's mode.
struct ExportFolder {
    fs::path path;
    ExportFolder() {
        // A writable array, because mkdtemp overwrites the six X's in place with the unique
        // suffix.
        char pattern[] = "/tmp/varelune-export-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ExportFolder() {
        fs::permissions(path, fs::perms::owner_all);
        fs::remove_all(path);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // Every name in the folder, hidden ones included.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
        return out;
    }
};

// Deterministic test bytes. i*131 alone would repeat every 256 bytes; adding i/7 breaks that
// period, so a chunk written at the wrong offset or twice does not compare equal. For example, i =
// 7 gives (917 + 1) & 0xFF = 150.
Bytes pattern(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 7) & 0xFF);
    return b;
}

// Reads a whole file. A path that cannot be opened yields an empty vector rather than an error.
Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One flag shared by every test that does not cancel. It is reset on each call, so a cancel set
// earlier cannot leak into a later write.
processing::core::CancelFlag& clear_flag() {
    static processing::core::CancelFlag flag{false};
    flag = false;
    return flag;
}

// The expected refusal for a given allowed list, built from the same extension_message text the
// writer uses.
const AppError extension_error(std::span<const std::string_view> allowed) {
    return AppError::invalid_input("export_audio", ex::extension_message(allowed));
}
// EXISTS and COMMIT are both invalid_input but carry different messages, while SAVE is an io
// error; the tests tell these three apart by comparing whole errors.
const AppError EXISTS = AppError::invalid_input("export_audio", std::string(ex::EXISTS_MESSAGE));
const AppError SAVE = AppError::io("export_audio", std::string(ex::SAVE_MESSAGE));
const AppError COMMIT = AppError::invalid_input("export_audio", std::string(ex::COMMIT_MESSAGE));
// A cancel is reported under "processing", not "export_audio".
const AppError CANCELLED =
    AppError::cancelled("processing", "Operation cancelled. The previous recording is preserved.");

TEST(ExportWriter, ExtensionMessageListsTheAllowedExtensions) {
    EXPECT_EQ(ex::extension_message(WAV), "Choose an absolute destination ending in .wav.");
    EXPECT_EQ(ex::extension_message(WAV_MP3), "Choose an absolute destination ending in .wav or .mp3.");
}

// Each case gets its own folder, so a refusal can be checked by the folder being empty. The NUL
// case builds its string with an explicit length of 13; without it, the string would end at
// "take.wav" and be accepted.
TEST(ExportWriter, DestinationRules) {
    struct Case {
        const char* name;
        std::string path;  // relative paths are taken as they are, the others inside the folder
        bool mp3_allowed;
        bool accepted;
    };
    const Case cases[] = {
        {"lower case", "take.wav", false, true},
        {"upper case extension", "take.WAV", false, true},
        {"mixed case extension", "take.Wav", false, true},
        {"mp3 where only wav is allowed", "take.mp3", false, false},
        {"mp3 where it is allowed", "take.mp3", true, true},
        {"extension of another format", "take.aac", true, false},
        {"no extension", "take", false, false},
        {"only a leading dot", ".wav", false, false},
        {"ending in a dot", "take.", false, false},
        {"dot in the folder only", "folder.wav/take", false, false},
        {"trailing slash", "take.wav/", false, false},
        {"wav followed by more", "take.wav.bak", false, false},
        {"NUL inside the name", std::string("take.wav\0.mp3", 13), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportFolder dir;
        const std::string path = dir / c.path;
        // Chooses the wav-only or wav-and-mp3 list; the same span is used again to build the
        // expected error.
        const std::span<const std::string_view> allowed =
            c.mp3_allowed ? std::span<const std::string_view>(WAV_MP3) : std::span<const std::string_view>(WAV);
        const Bytes bytes = pattern(1000);
        auto r = ex::write_new_file(path, bytes, allowed, clear_flag());
        if (c.accepted) {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(read_all(path), bytes);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), extension_error(allowed));
            EXPECT_TRUE(dir.names().empty());
        }
    }
    // A relative path is refused however it ends.
    auto relative = ex::write_new_file("take.wav", pattern(10), WAV, clear_flag());
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(relative.error(), extension_error(WAV));
    // The relative path would name a file in the working directory; checking it is absent shows
    // the refusal created nothing there.
    EXPECT_FALSE(fs::exists("take.wav"));
}

TEST(ExportWriter, WritesExactlyTheBytesWithTheUsersUmaskAndLeavesNoTemporaryFile) {
    // A file the user chose is readable as the user's umask allows, like any file they make.
    struct Case {
        std::size_t size;
        mode_t umask;
        // The expected mode is 0666 with the umask bits cleared. For example, 0666 & ~077 = 0600
        // and 0666 & ~002 = 0664.
        mode_t mode;
    };
    // Around the chunk size: one piece, one byte into a second, and several.
    const Case cases[] = {
        {1, 022, 0644},
        {ex::WRITE_CHUNK, 022, 0644},
        {ex::WRITE_CHUNK + 1, 077, 0600},
        {3 * ex::WRITE_CHUNK + 17, 002, 0664},
    };
    // Setting 022 returns the umask in force before the test, which is restored after the loop.
    const mode_t before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ::umask(c.umask);
        ExportFolder dir;
        const Bytes bytes = pattern(c.size);
        auto r = ex::write_new_file(dir / "out.wav", bytes, WAV, clear_flag());
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(read_all(dir / "out.wav"), bytes);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out.wav").c_str(), &st), 0);
        // Masking with 0777 drops the file-type bits, leaving only the permission bits.
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        // The listing includes hidden names, so an exact single name proves no temporary file
        // remains.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
    }
    ::umask(before);
}

TEST(ExportWriter, EmptyBytesAreRefused) {
    ExportFolder dir;
    auto r = ex::write_new_file(dir / "out.wav", {}, WAV, clear_flag());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::invalid_input("export_audio", "Nothing to export: the rendered audio is empty."));
    EXPECT_TRUE(dir.names().empty());
}

// Each case prepares the destination before the write. The make members are plain function
// pointers, which captureless lambdas convert to. Whatever is already there, whether a file,
// folder, dangling link or link to a file, must give EXISTS and leave the listing unchanged.
TEST(ExportWriter, NothingAtTheDestinationIsEverReplacedOrFollowed) {
    struct Case {
        const char* name;
        void (*make)(const ExportFolder&, const std::string&);
    };
    const Case cases[] = {
        {"existing file", [](const ExportFolder&, const std::string& p) { std::ofstream(p) << "keep"; }},
        {"existing folder", [](const ExportFolder&, const std::string& p) { fs::create_directory(p); }},
        {"dangling link",
         [](const ExportFolder& d, const std::string& p) { fs::create_symlink(d / "nowhere.wav", p); }},
        {"link to a file",
         [](const ExportFolder& d, const std::string& p) {
             std::ofstream(d / "target.wav") << "keep";
             fs::create_symlink(d / "target.wav", p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportFolder dir;
        const std::string path = dir / "out.wav";
        c.make(dir, path);
        // The listing is taken after the case is set up, so the comparison covers everything the
        // case made.
        const auto before = dir.names();
        auto r = ex::write_new_file(path, pattern(5000), WAV, clear_flag());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), EXISTS);
        EXPECT_EQ(dir.names(), before);
        // is_symlink looks at the link itself, while exists follows it. A dangling link's target
        // must still not exist afterwards, meaning the writer did not create a file through the
        // link.
        if (fs::is_symlink(path)) {
            EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));
            // Only the link-to-a-file case creates target.wav; its "keep" contents must be
            // untouched.
            if (fs::exists(dir / "target.wav")) {
                EXPECT_EQ(read_all(dir / "target.wav"), (Bytes{'k', 'e', 'e', 'p'}));
            }
        } else if (fs::is_regular_file(path)) {
            EXPECT_EQ(read_all(path), (Bytes{'k', 'e', 'e', 'p'}));
        }
    }
}

// A missing parent folder is an io error (SAVE), not a refusal of the name.
TEST(ExportWriter, AMissingOrClosedFolderIsAnIoErrorWithNothingLeft) {
    ExportFolder dir;
    auto missing = ex::write_new_file(dir / "absent/out.wav", pattern(100), WAV, clear_flag());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), SAVE);
    EXPECT_TRUE(dir.names().empty());

    // Permission bits do not stop root, so the closed-folder half is skipped for it.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directory(dir / "closed");
    // Read and search but no write permission: the folder can be listed but nothing can be created
    // in it.
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    auto closed = ex::write_new_file(dir / "closed/out.wav", pattern(100), WAV, clear_flag());
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), SAVE);
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(dir / "closed"));
}

// The limit is 2 * WRITE_CHUNK + 100, so two chunks fit and the third crosses it. Ignoring SIGXFSZ
// makes the oversized write fail with an error instead of ending the process.
TEST(ExportWriter, AWriteThatFailsMidwayRemovesItsTemporaryFile) {
    // A file-size limit makes the third chunk fail the way a full disk would.
    ExportFolder dir;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2 * ex::WRITE_CHUNK + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = ex::write_new_file(dir / "out.wav", pattern(4 * ex::WRITE_CHUNK), WAV, clear_flag());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), SAVE);
    EXPECT_TRUE(dir.names().empty());
}

// The flag is already set, so the writer returns CANCELLED without creating a file or a temporary.
TEST(ExportWriter, ACancelBeforeTheStartCreatesNothing) {
    ExportFolder dir;
    processing::core::CancelFlag cancel{true};
    auto r = ex::write_new_file(dir / "out.wav", pattern(100), WAV, cancel);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CANCELLED);
    EXPECT_TRUE(dir.names().empty());
}

// Acts at a known step of a write, in the writing thread itself: the kernel's directory notice for
// the folder is a signal sent to this thread, and a signal that a thread's own system call raises
// is handled as that call returns, before the writer's next line. A watching thread could be left
// unscheduled until the write was over on a loaded machine; this cannot. The signal handler reads
// only what is set before the folder is watched.
class FolderWrites {
public:
    // After each write into a file of `dir`, counts it; after the first, runs `act` once.
    FolderWrites(const ExportFolder& dir, void (*act)()) {
        // act_ and seen_ are static because sa_handler needs a plain function pointer, so the
        // handler can reach state only through statics. For the same reason, only one FolderWrites
        // may be live at a time.
        act_ = act;
        seen_ = 0;
        struct sigaction handler {};
        handler.sa_handler = [](int) {
            // fetch_add returns the previous count, so only the first notice (count 0) runs act;
            // later notices are only counted. Three writes leave seen at 3 with act run once.
            if (seen_.fetch_add(1) == 0) act_();
        };
        // SA_RESTART resumes a system call the signal interrupts, so the writer's own write does
        // not fail with EINTR because of the test.
        handler.sa_flags = SA_RESTART;
        ::sigemptyset(&handler.sa_mask);
        // The previous handler is kept in saved_ and put back by the destructor.
        ok_ = ::sigaction(SIGRTMIN, &handler, &saved_) == 0;
        fd_ = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Setting the notice makes the whole process its owner; the owner is then narrowed to
        // this thread so no other thread can take the signal.
        const f_owner_ex self{F_OWNER_TID, ::gettid()};
        // F_SETSIG delivers SIGRTMIN in place of the default SIGIO. DN_MODIFY reports writes to
        // files in the folder, and DN_MULTISHOT keeps the notice armed after the first one. Any
        // failed step leaves ok_ false through the short-circuiting &&.
        ok_ = ok_ && fd_ >= 0 && ::fcntl(fd_, F_SETSIG, SIGRTMIN) == 0 &&
              ::fcntl(fd_, F_NOTIFY, DN_MODIFY | DN_MULTISHOT) == 0 && ::fcntl(fd_, F_SETOWN_EX, &self) == 0;
    }
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;
    ~FolderWrites() {
        if (fd_ >= 0) ::close(fd_);  // closing the folder ends the notices
        ::sigaction(SIGRTMIN, &saved_, nullptr);
    }
    // Whether the folder is watched; a kernel without directory notices cannot run these tests.
    bool watching() const { return ok_; }
    int seen() const { return seen_; }

private:
    static inline void (*act_)() = nullptr;
    static inline std::atomic<int> seen_{0};
    struct sigaction saved_ {};
    int fd_ = -1;
    bool ok_ = false;
};

// These are globals because the actions are passed as void(*)(), which cannot capture; each is set
// before the watch begins.
processing::core::CancelFlag cancel_on_step{false};
std::string appearing_path;

// The handler sets the cancel flag after the first chunk's write. The writer must return CANCELLED
// and remove its temporary, and exactly one counted write shows no chunk followed the cancel.
TEST(ExportWriter, ACancelDuringALargeWriteLeavesNeitherFileNorTemporary) {
    ExportFolder dir;
    cancel_on_step = false;
    AppResult<void> r;
    int writes = 0;
    {
        FolderWrites step(dir, [] { cancel_on_step = true; });
        ASSERT_TRUE(step.watching()) << std::strerror(errno);
        r = ex::write_new_file(dir / "out.wav", pattern(8 * ex::WRITE_CHUNK), WAV, cancel_on_step);
        // The count is read inside the block because step, and with it the restored handler, is
        // gone once the block ends.
        writes = step.seen();
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CANCELLED);
    // The cancel came after the first chunk, and no chunk was written after it.
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(dir.names().empty());
}

// The handler creates out.wav with O_EXCL after the first chunk, while the writer is still filling
// its temporary. The writer must then fail with COMMIT and keep the competing file's five bytes.
TEST(ExportWriter, AFileThatAppearsDuringTheWriteIsKept) {
    ExportFolder dir;
    appearing_path = dir / "out.wav";
    AppResult<void> r;
    int writes = 0;
    {
        FolderWrites step(dir, [] {
            // Only calls a signal handler may make.
            const int fd = ::open(appearing_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // Creating fails if the name already exists; in that case the handler does nothing.
            // Only async-signal-safe calls are used.
            if (fd < 0) return;
            [[maybe_unused]] const auto n = ::write(fd, "first", 5);
            ::close(fd);
        });
        ASSERT_TRUE(step.watching()) << std::strerror(errno);
        r = ex::write_new_file(appearing_path, pattern(8 * ex::WRITE_CHUNK), WAV, clear_flag());
        writes = step.seen();
    }
    // The file appeared after the first chunk, while the rest was still to be written.
    EXPECT_GE(writes, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), COMMIT);
    EXPECT_EQ(read_all(appearing_path), (Bytes{'f', 'i', 'r', 's', 't'}));
    // Only the competing file remains; the writer's temporary is gone.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
}

// Two threads spin on ready until both are running, then write different bytes to the same name
// with their own cancel flags. The final contents show which one won. The loser may see EXISTS or
// COMMIT, depending on when the two writes meet.
TEST(ExportWriter, OfTwoExportsToOneNameExactlyOneSucceeds) {
    ExportFolder dir;
    const std::string path = dir / "out.wav";
    const std::array<Bytes, 2> bytes = {pattern(3'000'000), Bytes(3'000'000, 7)};
    std::array<std::optional<AppResult<void>>, 2> results;
    std::atomic<int> ready{0};
    std::array<processing::core::CancelFlag, 2> flags{};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready < 2) {
            }
            results[i] = ex::write_new_file(path, bytes[i], WAV, flags[i]);
        });
    }
    for (auto& t : threads) t.join();
    // Unequal ok() values mean exactly one write succeeded.
    ASSERT_NE(results[0]->ok(), results[1]->ok());
    const int winner = results[0]->ok() ? 0 : 1;
    const AppError& lost = results[1 - winner]->error();
    EXPECT_TRUE(lost == EXISTS || lost == COMMIT) << lost.message;
    EXPECT_EQ(read_all(path), bytes[winner]);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.wav"});
}

// A request naming another render id is refused before anything is written. With AudioFormat::Wav
// only .wav is allowed, so an .mp3 path gets the wav-only extension error. An upper-case .WAV path
// succeeds, and the result echoes the path and render id.
TEST(ExportRun, WritesTheRenderBytesOnlyForTheRequestedRender) {
    ExportFolder dir;
    state::AudioRender render;
    render.metadata.render_id = "render-7";
    render.bytes = pattern(70'000);

    auto stale = ex::export_render(render, {"render-6", dir / "a.wav", models::AudioFormat::Wav}, clear_flag());
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(),
              AppError::invalid_input("export_audio", "Render changed. Apply correction again before exporting."));
    EXPECT_TRUE(dir.names().empty());

    auto mp3 = ex::export_render(render, {"render-7", dir / "a.mp3", models::AudioFormat::Wav}, clear_flag());
    ASSERT_FALSE(mp3.ok());
    EXPECT_EQ(mp3.error(), extension_error(WAV));

    const std::string path = dir / "Take.WAV";
    auto done = ex::export_render(render, {"render-7", path, models::AudioFormat::Wav}, clear_flag());
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(*done, (models::ExportResult{path, "render-7"}));
    EXPECT_EQ(read_all(path), render.bytes);
}

}  // namespace
