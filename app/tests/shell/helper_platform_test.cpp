// The platform edge: helpers started from an argument vector (no shell reads the arguments),
// their output files and pipes, polls and kills, their end when the program that started them is
// killed, the user's folders, and the machine readings behind the offline render limit.
#include "shell/helper_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "shell/job_root.h"
#include "shell/user_folders.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace varelune;
namespace fs = std::filesystem;

// Exercises the helper platform through its public calls, each test building its own
// HelperPlatform and driving children by poll, write or kill_and_wait until an end is reported.
// Job folders from make_job_folder share one root per platform, named so that job_root::maker_of
// reads back the maker's pid and start time. end_jobs kills every child and removes that root,
// after which start and make_job_folder fail. text_of reads a whole file into a string, and its
// empty result is what the pid-file wait below polls on.
std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HelperPlatform, ArgumentsReachTheHelperWordForWord) {
    TempDir dir;
    const fs::path folder = dir.path / "a folder with blanks";
    fs::create_directories(folder);
    const fs::path program = folder / "helper";
    // The script brackets each argument on its own line, copies stdin to stdout, writes to stderr
    // and exits 3, so argument splitting, stdout and stderr redirection and the exit status can
    // each be told apart.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\ncat\necho oops >&2\nexit 3\n";
    ::chmod(program.c_str(), 0755);
    shell::HelperPlatform platform;
    // The second argument is full of shell syntax; if any shell parsed it, touch would create z in
    // the current folder, which the check for z below rules out.
    const vst3::Launch launch{program, {"render-chain", "/tmp/x y/$(touch z); `id`", "*"}, dir.path / "out.txt",
                              dir.path / "host.log"};
    auto child = platform.start(launch);
    ASSERT_TRUE(child.ok()) << child.error();
    std::optional<vst3::ChildEnd> end;
    // Polls every 10 ms; poll gives an empty optional while the child still runs and the end once
    // it has exited.
    while (!end) {
        auto polled = (*child)->poll();
        ASSERT_TRUE(polled.ok());
        end = *polled;
        if (!end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(end->signalled);
    EXPECT_EQ(end->status, 3);
    EXPECT_EQ(text_of(dir.path / "out.txt"), "[render-chain]\n[/tmp/x y/$(touch z); `id`]\n[*]\n");
    EXPECT_EQ(text_of(dir.path / "host.log"), "oops\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "z"));

    // A program that does not exist must fail at start rather than yield a child.
    auto missing = platform.start({dir.path / "nothing", {}, {}, {}});
    EXPECT_FALSE(missing.ok());
}

TEST(HelperPlatform, AKilledHelperEndsBySignalAndIsReaped) {
    shell::HelperPlatform platform;
    auto child = platform.start({"/bin/sleep", {"30"}, {}, {}});
    ASSERT_TRUE(child.ok());
    // Right after start, sleep 30 still runs, so poll reports no end yet.
    auto running = (*child)->poll();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(*running);
    (*child)->kill_and_wait();
    // After kill_and_wait the end is already known, so one poll reports it: signalled, with the
    // signal number SIGKILL held in status.
    auto ended = (*child)->poll();
    ASSERT_TRUE(ended.ok());
    ASSERT_TRUE(*ended);
    EXPECT_TRUE((*ended)->signalled);
    EXPECT_EQ((*ended)->status, SIGKILL);
}

// Waits up to `limit` for a child of this process (or an orphan it adopted as subreaper) to end.
std::optional<int> wait_for(pid_t pid, std::chrono::seconds limit) {
    // Returns the raw wait status when pid is reaped, or nullopt once limit passes; WNOHANG keeps
    // each try from blocking past the deadline.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

TEST(HelperPlatform, AHelperEndsWhenTheProgramThatStartedItIsKilled) {
    // This process adopts the helper once its parent dies, so it can see the helper end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Both start paths, plain and piped, must tie the helper's life to the program that started
    // it.
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "piped" : "plain");
        TempDir dir;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            // The stand-in program: starts a helper that tells its pid, hands the pid on, waits.
            ::close(ready[0]);
            shell::HelperPlatform platform;
            // The shell prints its own pid and then execs sleep, so the printed pid is that of the
            // sleeping helper the test must see die.
            const vst3::Launch launch{"/bin/sh", {"-c", "echo $$; exec sleep 60"}, dir.path / "pid.txt", {}};
            std::unique_ptr<platform::Child> helper;
            if (piped) {
                // Here the helper's stdout reaches the reader callback, which forwards the pid
                // straight into the ready pipe.
                auto started = platform.start_piped(
                    launch, [&](std::string_view chunk) { return ::write(ready[1], chunk.data(), chunk.size()) > 0; },
                    [] {});
                if (!started.ok()) ::_exit(1);
                helper = std::move(*started);
            } else {
                auto started = platform.start(launch);
                if (!started.ok()) ::_exit(1);
                helper = std::move(*started);
                while (text_of(dir.path / "pid.txt").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const std::string pid = text_of(dir.path / "pid.txt");
                if (::write(ready[1], pid.data(), pid.size()) <= 0) ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char buffer[32] = {};
        ASSERT_GT(::read(ready[0], buffer, sizeof buffer - 1), 0);
        ::close(ready[0]);
        const pid_t helper = static_cast<pid_t>(std::stol(buffer));
        ASSERT_GT(helper, 0);

        ASSERT_EQ(::kill(parent, SIGKILL), 0);
        ASSERT_TRUE(wait_for(parent, std::chrono::duration_cast<std::chrono::seconds>(varelune::test::NEVER_LIMIT)).has_value());
        const auto end = wait_for(helper, std::chrono::duration_cast<std::chrono::seconds>(varelune::test::NEVER_LIMIT));
        ASSERT_TRUE(end.has_value()) << "the helper outlived its program";
        EXPECT_TRUE(WIFSIGNALED(*end) && WTERMSIG(*end) == SIGKILL);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(HelperPlatform, PipedHelpersTalkBothWaysAndTheirReaderStopsWithThem) {
    shell::HelperPlatform platform;
    std::mutex mutex;
    std::condition_variable changed;
    std::string heard;
    bool ended = false;
    {
        // cat echoes what is written back through the reader; both callbacks take the mutex
        // because the reader calls them apart from the test's own thread.
        auto child = platform.start_piped(
            {"/bin/cat", {}, {}, {}},
            [&](std::string_view chunk) {
                const std::lock_guard lock(mutex);
                heard += chunk;
                changed.notify_all();
                return true;
            },
            [&] {
                const std::lock_guard lock(mutex);
                ended = true;
                changed.notify_all();
            });
        ASSERT_TRUE(child.ok()) << child.error();
        ASSERT_TRUE((*child)->write("one line\n"));
        std::unique_lock lock(mutex);
        // Waits for the echo; ended must stay false because cat lives as long as the child object
        // does.
        ASSERT_TRUE(changed.wait_for(lock, varelune::test::NEVER_LIMIT, [&] { return heard == "one line\n"; }));
        EXPECT_FALSE(ended);
    }
    // Dropping the child killed it and joined its reader, which reported its end.
    const std::lock_guard lock(mutex);
    // The child went out of scope at the block's end, so the end callback has already run and no
    // wait is needed.
    EXPECT_TRUE(ended);
}

TEST(UserFolders, EachFolderFromItsVariableElseFromHome) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        platform::UserFolders folders;
    };
    // A variable is used only when absolute, with varelune appended; the relative XDG_CACHE_HOME
    // in the second case falls back to HOME like the unset ones, and a relative HOME leaves every
    // folder empty.
    const Case cases[] = {
        {"variables",
         {{"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"},
          {"HOME", "/h"}},
         {"/c/varelune", "/k/varelune", "/d/varelune", "/s/varelune"}},
        {"home",
         {{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}},
         {"/h/.config/varelune", "/h/.cache/varelune", "/h/.local/share/varelune", "/h/.local/state/varelune"}},
        {"neither", {{"HOME", "h"}}, {}},
    };
    for (const auto& c : cases) {
        // Stands in for getenv, giving null for each name the case does not set.
        const auto folders = shell::resolve_user_folders([&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(folders.config, c.folders.config) << c.name;
        EXPECT_EQ(folders.cache, c.folders.cache) << c.name;
        EXPECT_EQ(folders.data, c.folders.data) << c.name;
        EXPECT_EQ(folders.state, c.folders.state) << c.name;
    }
}

TEST(HelperPlatform, JobFoldersArePrivateAndNew) {
    shell::HelperPlatform platform;
    // Two folders from one platform must differ and be mode 0700, as must the root they share.
    auto a = platform.make_job_folder();
    auto b = platform.make_job_folder();
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_NE(*a, *b);
    struct stat info {};
    ASSERT_EQ(::stat(a->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Both in the one private folder named for this process.
    const fs::path root = a->parent_path();
    EXPECT_EQ(b->parent_path(), root);
    ASSERT_EQ(::stat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The root's name must carry this process's pid and start time as job_root::self reads them.
    const auto maker = shell::job_root::maker_of(root.filename().string());
    ASSERT_TRUE(maker);
    EXPECT_EQ(maker->pid, ::getpid());
    EXPECT_EQ(maker->start, shell::job_root::self()->start);
    fs::remove_all(*a);
    fs::remove_all(*b);
}

TEST(HelperPlatform, TheEndOfTheRunKillsEveryHelperAndRemovesEveryFolder) {
    shell::HelperPlatform platform;
    auto first = platform.start({"/bin/sleep", {"30"}, {}, {}});
    auto second = platform.start({"/bin/sleep", {"30"}, {}, {}});
    auto folder = platform.make_job_folder();
    ASSERT_TRUE(first.ok() && second.ok() && folder.ok());
    std::ofstream(*folder / "output.wav") << "partial";
    // Kills both sleepers and removes the root with the partial output still inside it.
    platform.end_jobs();
    for (auto* child : {&*first, &*second}) {
        auto ended = (*child)->poll();
        ASSERT_TRUE(ended.ok());
        ASSERT_TRUE(*ended);
        EXPECT_EQ((*ended)->status, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(folder->parent_path()));
    // After end_jobs the platform refuses new helpers and new folders.
    EXPECT_FALSE(platform.start({"/bin/sleep", {"30"}, {}, {}}).ok());
    EXPECT_FALSE(platform.make_job_folder().ok());
}

// A job removes its own folder when it ends, which at an exit can run while the end of the run
// removes every folder: entries one removal takes from under the other must not stop the other.
TEST(HelperPlatform, TheEndOfTheRunRemovesFoldersThatJobsAreRemovingToo) {
    // Twenty rounds give the race between the two removals room to show; 400 files per folder make
    // each removal long enough to overlap the other.
    for (int round = 0; round < 20; ++round) {
        shell::HelperPlatform platform;
        std::vector<varelune::platform::JobFolder> jobs;
        for (int j = 0; j < 4; ++j) {
            auto folder = platform.make_job_folder();
            ASSERT_TRUE(folder.ok());
            for (int k = 0; k < 400; ++k) std::ofstream(*folder / ("part-" + std::to_string(k))) << "x";
            jobs.emplace_back(*folder);
        }
        const fs::path root = jobs.front().path().parent_path();
        // Counts the four job threads plus this one, so every job's removal and end_jobs are
        // released together.
        std::latch start(static_cast<std::ptrdiff_t>(jobs.size()) + 1);
        std::vector<std::thread> ending;
        for (auto& job : jobs) {
            ending.emplace_back([&start, folder = std::move(job)]() mutable {
                start.arrive_and_wait();
                // Moving the folder into a local that is destroyed at once makes the job remove
                // its own folder while end_jobs removes the root.
                const varelune::platform::JobFolder gone = std::move(folder);
            });
        }
        start.arrive_and_wait();
        platform.end_jobs();
        for (auto& thread : ending) thread.join();
        EXPECT_FALSE(fs::exists(root)) << "round " << round;
    }
}

TEST(JobRoot, NamesTellTheirMaker) {
    struct Case {
        const char* name;
        std::optional<shell::job_root::Maker> maker;
    };
    const Case cases[] = {
        {"varelune-jobs-1234-5678-AbC123", shell::job_root::Maker{1234, 5678}},
        {"varelune-jobs-1234-5678-AbC12", std::nullopt},
        {"varelune-jobs-1234-AbC123", std::nullopt},
        {"varelune-jobs-0-5678-AbC123", std::nullopt},
        {"varelune-jobs--1-5678-AbC123", std::nullopt},
        {"varelune-jobs-12x4-5678-AbC123", std::nullopt},
        {"varelune-vst3-AbC123", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto maker = shell::job_root::maker_of(c.name);
        ASSERT_EQ(maker.has_value(), c.maker.has_value());
        if (maker) {
            EXPECT_EQ(maker->pid, c.maker->pid);
            EXPECT_EQ(maker->start, c.maker->start);
        }
    }
}

// The folders of a process that ended and of this very process (an earlier image) go; those of a
// process that runs, of a pid now used by another process, and whatever is not ours stay.
TEST(JobRoot, TheSweepRemovesOnlyWhatNoRunningProcessUses) {
    TempDir dir;
    const auto named = [&](long pid, std::uint64_t start) {
        // Names a folder as a job root for the given pid and start time and nests a job folder
        // with a file in it, so a sweep has to remove a whole tree.
        const fs::path folder = dir.path / ("varelune-jobs-" + std::to_string(pid) + "-" + std::to_string(start) + "-abcdef");
        fs::create_directories(folder / "varelune-vst3-123456");
        std::ofstream(folder / "varelune-vst3-123456" / "input.wav") << "audio";
        return folder;
    };
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in /proc stat sits in parentheses and may hold spaces, so fields are counted from
    // after the last ')'; the + 2 skips it and the following space.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 1; i <= 20; ++i) fields >> field;  // the start time is the twentieth field after the name
    const std::uint64_t sleeper_start = std::stoull(field);

    // quick exits and is reaped at once, so its pid names a process that has ended.
    const pid_t quick = ::fork();
    if (quick == 0) ::_exit(0);
    int status = 0;
    ::waitpid(quick, &status, 0);

    const auto me = shell::job_root::self().value();
    const fs::path ended = named(quick, 1);
    const fs::path earlier_image = named(me.pid, me.start);
    const fs::path running = named(sleeper, sleeper_start);
    // The sleeper's pid with a start time one tick off stands for a pid now used by another
    // process.
    const fs::path reused = named(sleeper, sleeper_start + 1);
    const fs::path foreign = dir.path / "varelune-jobs-notours";
    fs::create_directories(foreign);
    const fs::path target = dir.path / "kept";
    fs::create_directories(target);
    std::ofstream(target / "file") << "kept";
    // A symlink named like a job root of the ended quick process points at a folder outside; the
    // sweep must keep both the link and the file behind it.
    const fs::path link = dir.path / ("varelune-jobs-" + std::to_string(quick) + "-1-linked");
    fs::create_directory_symlink(target, link);

    // Exactly three go: ended, earlier_image and reused.
    EXPECT_EQ(shell::job_root::sweep(dir.path), 3u);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(earlier_image));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(running / "varelune-vst3-123456" / "input.wav"));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(target / "file"));
    EXPECT_TRUE(fs::is_symlink(link));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, &status, 0);
}

TEST(HelperPlatform, MemoryAndPressureReadings) {
    // MemTotal is read in kB and returned in bytes, 16318004 × 1024; a missing line or a value
    // that is not a number gives nullopt.
    EXPECT_EQ(shell::memory_total("MemTotal:       16318004 kB\nMemFree:  1 kB\n"), 16318004ULL * 1024);
    EXPECT_EQ(shell::memory_total("MemFree:  1 kB\n"), std::nullopt);
    EXPECT_EQ(shell::memory_total("MemTotal: lots\n"), std::nullopt);
    // Normal while the some line's avg10 stays below 10.00: 9.99 passes even with avg60 at 50.00
    // and 10.00 fails; with no some line, or no text at all, there is no reading.
    EXPECT_EQ(shell::pressure_normal("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00\n"), true);
    EXPECT_EQ(shell::pressure_normal("some avg10=9.99 avg60=50.00\n"), true);
    EXPECT_EQ(shell::pressure_normal("some avg10=10.00 avg60=0.00\n"), false);
    EXPECT_EQ(shell::pressure_normal("full avg10=0.00\n"), std::nullopt);
    EXPECT_EQ(shell::pressure_normal(""), std::nullopt);
    EXPECT_GE(shell::HelperPlatform().machine().processors, 1u);
}

}  // namespace
