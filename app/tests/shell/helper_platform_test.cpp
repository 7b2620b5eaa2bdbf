// The plug-in jobs' platform edge: helpers started from an argument vector (no shell reads the
// arguments), their output files, polls and kills, and the machine readings behind the offline
// render limit.
#include "shell/helper_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "shell/job_root.h"
#include "temp_dir.h"

namespace {

using namespace varelune;
namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HelperPlatform, ArgumentsReachTheHelperWordForWord) {
    TempDir dir;
    const fs::path folder = dir.path / "a folder with blanks";
    fs::create_directories(folder);
    const fs::path program = folder / "helper";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\ncat\necho oops >&2\nexit 3\n";
    ::chmod(program.c_str(), 0755);
    shell::HelperPlatform platform;
    const vst3::Launch launch{program, {"render-chain", "/tmp/x y/$(touch z); `id`", "*"}, dir.path / "out.txt",
                              dir.path / "host.log"};
    auto child = platform.start(launch);
    ASSERT_TRUE(child.ok()) << child.error();
    std::optional<vst3::ChildEnd> end;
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

    auto missing = platform.start({dir.path / "nothing", {}, {}, {}});
    EXPECT_FALSE(missing.ok());
}

TEST(HelperPlatform, AKilledHelperEndsBySignalAndIsReaped) {
    shell::HelperPlatform platform;
    auto child = platform.start({"/bin/sleep", {"30"}, {}, {}});
    ASSERT_TRUE(child.ok());
    auto running = (*child)->poll();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(*running);
    (*child)->kill_and_wait();
    auto ended = (*child)->poll();
    ASSERT_TRUE(ended.ok());
    ASSERT_TRUE(*ended);
    EXPECT_TRUE((*ended)->signalled);
    EXPECT_EQ((*ended)->status, SIGKILL);
}

TEST(HelperPlatform, JobFoldersArePrivateAndNew) {
    shell::HelperPlatform platform;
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
    platform.end_jobs();
    for (auto* child : {&*first, &*second}) {
        auto ended = (*child)->poll();
        ASSERT_TRUE(ended.ok());
        ASSERT_TRUE(*ended);
        EXPECT_EQ((*ended)->status, SIGKILL);
    }
    EXPECT_FALSE(fs::exists(folder->parent_path()));
    EXPECT_FALSE(platform.start({"/bin/sleep", {"30"}, {}, {}}).ok());
    EXPECT_FALSE(platform.make_job_folder().ok());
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
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 1; i <= 20; ++i) fields >> field;  // the start time is the twentieth field after the name
    const std::uint64_t sleeper_start = std::stoull(field);

    const pid_t quick = ::fork();
    if (quick == 0) ::_exit(0);
    int status = 0;
    ::waitpid(quick, &status, 0);

    const auto me = shell::job_root::self().value();
    const fs::path ended = named(quick, 1);
    const fs::path earlier_image = named(me.pid, me.start);
    const fs::path running = named(sleeper, sleeper_start);
    const fs::path reused = named(sleeper, sleeper_start + 1);
    const fs::path foreign = dir.path / "varelune-jobs-notours";
    fs::create_directories(foreign);
    const fs::path target = dir.path / "kept";
    fs::create_directories(target);
    std::ofstream(target / "file") << "kept";
    const fs::path link = dir.path / ("varelune-jobs-" + std::to_string(quick) + "-1-linked");
    fs::create_directory_symlink(target, link);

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
    EXPECT_EQ(shell::memory_total("MemTotal:       16318004 kB\nMemFree:  1 kB\n"), 16318004ULL * 1024);
    EXPECT_EQ(shell::memory_total("MemFree:  1 kB\n"), std::nullopt);
    EXPECT_EQ(shell::memory_total("MemTotal: lots\n"), std::nullopt);
    EXPECT_EQ(shell::pressure_normal("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00\n"), true);
    EXPECT_EQ(shell::pressure_normal("some avg10=9.99 avg60=50.00\n"), true);
    EXPECT_EQ(shell::pressure_normal("some avg10=10.00 avg60=0.00\n"), false);
    EXPECT_EQ(shell::pressure_normal("full avg10=0.00\n"), std::nullopt);
    EXPECT_EQ(shell::pressure_normal(""), std::nullopt);
    EXPECT_GE(shell::HelperPlatform().machine().processors, 1u);
}

}  // namespace
