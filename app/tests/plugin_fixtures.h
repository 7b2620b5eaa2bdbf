#pragma once
// Fixtures of the plug-in tests: a platform that runs the real helper (or a stand-in script) from
// a folder of the test's choosing, keeps its data and job folders inside the test's own folder,
// and records every helper it starts; plug-in folders assembled from the helper's test bundles
// and the installed zam bundles.

#include <sys/stat.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "shell/helper_platform.h"
#include "temp_dir.h"
#include "vst3/platform.h"

namespace plugin_fixtures {

namespace fs = std::filesystem;

inline const fs::path kTestBundles = VARELUNE_TEST_PLUGINS;
inline const fs::path kHelperDir = VARELUNE_HELPER_DIR;
inline const fs::path kZamFolder = "/usr/lib/vst3";

class TestPlatform final : public varelune::vst3::Platform {
public:
    TestPlatform(fs::path program, fs::path root) : program_(std::move(program)), root_(std::move(root)) {
        fs::create_directories(root_ / "jobs");
    }

    varelune::vst3::PlatformResult<fs::path> program_folder() override { return program_; }
    varelune::vst3::PlatformResult<fs::path> data_folder() override { return root_ / "data"; }
    varelune::vst3::PlatformResult<fs::path> make_job_folder() override {
        std::string pattern = (root_ / "jobs" / "job-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::string("mkdtemp failed");
        return fs::path(pattern);
    }
    varelune::vst3::PlatformResult<std::unique_ptr<varelune::vst3::Child>> start(
        const varelune::vst3::Launch& launch) override {
        {
            const std::lock_guard held(lock_);
            launches_.push_back(launch.args);
        }
        return real_.start(launch);
    }
    const varelune::platform::UserFolders& user_folders() override { return folders_; }
    varelune::vst3::PlatformResult<std::unique_ptr<varelune::platform::PipedChild>> start_piped(
        const varelune::vst3::Launch& launch, varelune::platform::OutputReader read,
        varelune::platform::OutputEnd end) override {
        return real_.start_piped(launch, std::move(read), std::move(end));
    }
    varelune::vst3::MachineFacts machine() override { return facts; }
    void end_jobs() override { real_.end_jobs(); }

    std::vector<std::vector<std::string>> launches() {
        const std::lock_guard held(lock_);
        return launches_;
    }
    std::size_t starts() { return launches().size(); }
    // Job folders left behind (none, once every job has ended).
    std::size_t job_folders() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "jobs"), fs::directory_iterator()));
    }
    fs::path catalog_file() const { return root_ / "data" / "vst3-catalog.json"; }

    varelune::vst3::MachineFacts facts;

private:
    varelune::shell::HelperPlatform real_;
    fs::path program_;
    fs::path root_;
    varelune::platform::UserFolders folders_{root_ / "config", root_ / "cache", root_ / "data", root_ / "state"};
    std::mutex lock_;
    std::vector<std::vector<std::string>> launches_;
};

// A stand-in helper: a shell script named like the helper, for exit statuses and log texts only.
inline fs::path stand_in(const fs::path& folder, const std::string& body) {
    fs::create_directories(folder);
    const fs::path script = folder / "orrinex";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    return folder;
}

// Points the plug-in folders at `folders` for the rest of the test process.
inline void use_plugin_folders(const std::string& folders) { ::setenv("VARELUNE_VST3_PATH", folders.c_str(), 1); }

// A bundle of the helper's test set, linked into `folder` under its own name.
inline fs::path link_bundle(const fs::path& folder, const std::string& name) {
    const fs::path link = folder / (name + ".vst3");
    fs::create_directory_symlink(kTestBundles / (name + ".vst3"), link);
    return link;
}

// A real copy of a test bundle, whose module a test may touch without touching the shared one.
inline fs::path copy_bundle(const fs::path& folder, const std::string& name) {
    const fs::path copy = folder / (name + ".vst3");
    fs::copy(kTestBundles / (name + ".vst3"), copy, fs::copy_options::recursive);
    return copy;
}

}  // namespace plugin_fixtures
