#include "shell/helper_platform.h"

#include <sched.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/processes.h"
#include "shell/user_folders.h"

namespace varelune::shell {

namespace fs = std::filesystem;

namespace {

std::string system_text(int error) { return std::strerror(error); }

std::string read_small_file(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

vst3::PlatformResult<fs::path> HelperPlatform::program_folder() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return error.message();
    return self.parent_path();
}

vst3::PlatformResult<fs::path> HelperPlatform::data_folder() {
    if (const auto& data = user_folders().data) return *data;
    return std::string("Neither XDG_DATA_HOME nor HOME names the user's data folder.");
}

const platform::UserFolders& HelperPlatform::user_folders() { return shell::user_folders(); }

vst3::PlatformResult<fs::path> HelperPlatform::make_job_folder() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return error.message();
    std::string pattern = (temp / "varelune-vst3-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return system_text(errno);
    return fs::path(pattern);
}

vst3::PlatformResult<std::unique_ptr<vst3::Child>> HelperPlatform::start(const vst3::Launch& launch) {
    return processes::start(launch);
}

vst3::PlatformResult<std::unique_ptr<platform::PipedChild>> HelperPlatform::start_piped(const vst3::Launch& launch,
                                                                                      platform::OutputReader read,
                                                                                      platform::OutputEnd end) {
    return processes::start_piped(launch, std::move(read), std::move(end));
}

std::optional<std::uint64_t> memory_total(const std::string& meminfo) {
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("MemTotal:")) continue;
        std::istringstream fields(line.substr(9));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib >> unit) || unit != "kB") return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

std::optional<bool> pressure_normal(const std::string& pressure) {
    std::istringstream lines(pressure);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("some ")) continue;
        const auto at = line.find("avg10=");
        if (at == std::string::npos) return std::nullopt;
        const char* begin = line.c_str() + at + 6;
        char* end = nullptr;
        const double value = std::strtod(begin, &end);
        if (end == begin) return std::nullopt;
        return value < 10.0;
    }
    return std::nullopt;
}

vst3::MachineFacts HelperPlatform::machine() {
    vst3::MachineFacts facts;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        facts.processors = count > 0 ? static_cast<unsigned>(count) : 1;
    }
    facts.memory_bytes = memory_total(read_small_file("/proc/meminfo"));
    facts.pressure_normal = pressure_normal(read_small_file("/proc/pressure/memory"));
    return facts;
}

}  // namespace varelune::shell
