// The plug-in jobs' platform edge: helpers started from an argument vector (no shell reads the
// arguments), their output files, polls and kills, and the machine readings behind the offline
// render limit.
#include "shell/helper_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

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
    fs::remove_all(*a);
    fs::remove_all(*b);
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
