#pragma once
// Fixtures of the voice-conversion tests: an RVC folder whose files hold dummy bytes, the request
// body of rvc_harmony, WAV bytes, and a look at which worker processes still live.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "processing/codec/wav.h"
#include "rvc/setup.h"

namespace rvc_fixtures {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The twelve required files with dummy bytes; the interpreter is the fake worker of tests/data.
inline void make_fake_folder(const fs::path& root) {
    for (std::string_view relative : varelune::rvc::REQUIRED_FILES) write_text(root / relative, "x");
    fs::copy_file(fs::path(VARELUNE_TEST_DATA) / "rvc_fake_python.py", root / ".venv/bin/python",
                  fs::copy_options::overwrite_existing);
    fs::permissions(root / ".venv/bin/python", fs::perms::owner_all);
}

inline std::string u32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xff);
    return out;
}

// rvc_harmony's body: the hints' length and text, the audio's length and bytes.
inline std::string frame(const std::string& hints, const std::string& audio) {
    return u32(static_cast<std::uint32_t>(hints.size())) + hints + u32(static_cast<std::uint32_t>(audio.size())) +
           audio;
}

// A mono (or multi-channel) 32-bit float WAV.
inline std::string float_wav(std::uint32_t rate, std::size_t frames, std::uint16_t channels = 1, float value = 0.25F) {
    namespace codec = varelune::processing::codec;
    std::vector<float> samples(frames * channels);
    for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = (k % 7 == 0) ? value : -value / 2;
    auto bytes = codec::encode_float({channels, rate, 32, codec::SampleKind::Float, false}, samples);
    return {bytes->begin(), bytes->end()};
}

// Pids of the live processes (zombies excluded) whose command line mentions `needle`.
inline std::set<int> processes_mentioning(const std::string& needle) {
    std::set<int> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        std::string cmdline = read_text(fs::path("/proc") / name / "cmdline");
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        if (cmdline.find(needle) == std::string::npos) continue;
        const std::string stat = read_text(fs::path("/proc") / name / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
        found.insert(pid);
    }
    ::closedir(proc);
    return found;
}

// Entries of a directory whose names start with ".tmp".
inline std::vector<std::string> temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tmp", 0) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace rvc_fixtures
