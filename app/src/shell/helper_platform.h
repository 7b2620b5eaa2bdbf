#pragma once
// The platform edge of the back end: helpers started by shell/processes (killed with this
// program), the user's folders resolved once, private job folders from mkdtemp, and the machine's
// processors, memory and memory pressure from the kernel's own files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vst3/platform.h"

namespace varelune::shell {

class HelperPlatform final : public vst3::Platform {
public:
    HelperPlatform();
    vst3::PlatformResult<std::filesystem::path> program_folder() override;
    vst3::PlatformResult<std::filesystem::path> data_folder() override;
    // Job folders live in one private folder of this process (see job_root.h), made on first use.
    vst3::PlatformResult<std::filesystem::path> make_job_folder() override;
    const platform::UserFolders& user_folders() override;
    vst3::PlatformResult<std::unique_ptr<vst3::Child>> start(const vst3::Launch& launch) override;
    vst3::PlatformResult<std::unique_ptr<platform::PipedChild>> start_piped(const vst3::Launch& launch,
                                                                          platform::OutputReader read,
                                                                          platform::OutputEnd end) override;
    vst3::MachineFacts machine() override;
    void end_jobs() override;

    // The helpers started and not yet reaped, and this process's folder; shared with each helper's
    // handle, which leaves the list when it reaps its helper.
    struct Jobs;

private:
    std::shared_ptr<Jobs> jobs_;
};

// The readings behind machine(), from the texts of /proc/meminfo and /proc/pressure/memory.
std::optional<std::uint64_t> memory_total(const std::string& meminfo);
// Normal pressure: the "some" line's avg10 below 10.
std::optional<bool> pressure_normal(const std::string& pressure);

}  // namespace varelune::shell
