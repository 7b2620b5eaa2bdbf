// render-chain as a process (start to exit, files included) against the same ChainEngine run
// in-process, over 180 s of stereo 48 kHz through ZamEQ2 -> ZamCompX2 -> ZaMaximX2. Prints times
// real time for both and their ratio (goal: the process at most 1.10 times the in-process time).
#include "chain/chain_engine.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 180.0;

// Produces interleaved stereo: a 196 Hz tone with 1.2 % vibrato at 5.2 Hz, a third harmonic at
// 0.3, and a slow 0.21 Hz swell. A hiss is added to the left channel and subtracted from the
// right.
std::vector<float> makeVocal(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    std::uint32_t noise = 1;
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += 2 * M_PI * 196.0 * (1.0 + 0.012 * std::sin(2 * M_PI * 5.2 * t)) / kRate;
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the 32-bit linear congruential value divided by 2^24 give [0, 1).
        // Shifting by 0.5 and scaling by 0.03 leaves the hiss within ±0.015.
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.03;
        const double voice = (0.5 + 0.45 * std::sin(2 * M_PI * 0.21 * t)) * (std::sin(phase) + 0.3 * std::sin(3 * phase));
        samples[2 * i] = static_cast<float>(0.4 * voice + hiss);
        samples[2 * i + 1] = static_cast<float>(0.38 * voice - hiss);
    }
    return samples;
}

// The three plugins run in pre order: EQ, then compressor, then maximiser. Each path is built as
// /usr/lib/vst3/<bundle>.vst3.
nlohmann::json graph() {
    auto slot = [](const char* id, const char* bundle) {
        return nlohmann::json{{"id", id}, {"path", std::string("/usr/lib/vst3/") + bundle + ".vst3"}, {"name", bundle}};
    };
    return nlohmann::json{{"pre", {slot("eq", "ZamEQ2"), slot("comp", "ZamCompX2"), slot("max", "ZaMaximX2")}}};
}

double seconds(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The time covers spawn, the whole run and reaping. The child's stderr goes to host.log in the job
// folder. A spawn failure or a nonzero exit returns -1, which main treats as failure.
double runProcess(const std::string& job) {
    const auto begin = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (job + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string binary = ORRINEX_BINARY;
    std::string mode = "render-chain";
    std::string directory = job;
    char* argv[] = {binary.data(), mode.data(), directory.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const double elapsed = seconds(begin);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

// Runs total + latency frames in 512-frame blocks. Past the input it feeds zeros, and it drops the
// first latency output frames so the kept output lines up with the input. For example, with
// latency 100 the first block skips 100 frames and later blocks skip none.
double runInProcess(const std::vector<float>& input, std::size_t frames) {
    const auto begin = std::chrono::steady_clock::now();
    varelune::host::chain::ChainEngine engine(kRate, false);
    engine.apply(graph());
    const std::int64_t latency = engine.report()["latency"].get<std::uint32_t>();
    std::vector<float> left(512), right(512), outLeft(512), outRight(512);
    std::vector<float> output;
    output.reserve(frames * 2);
    const auto total = static_cast<std::int64_t>(frames);
    // The final block is shorter when total + latency is not a multiple of 512.
    for (std::int64_t p = 0; p < total + latency; p += 512) {
        const int n = static_cast<int>(std::min<std::int64_t>(512, total + latency - p));
        for (int i = 0; i < n; ++i) {
            const bool inside = p + i < total;
            left[static_cast<std::size_t>(i)] = inside ? input[static_cast<std::size_t>(2 * (p + i))] : 0.0f;
            right[static_cast<std::size_t>(i)] = inside ? input[static_cast<std::size_t>(2 * (p + i) + 1)] : 0.0f;
        }
        engine.process(left.data(), right.data(), nullptr, nullptr, outLeft.data(), outRight.data(), n, p, p);
        const int skip = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(latency - p, 0), n));
        for (int i = skip; i < n; ++i) {
            output.push_back(outLeft[static_cast<std::size_t>(i)]);
            output.push_back(outRight[static_cast<std::size_t>(i)]);
        }
    }
    return seconds(begin);
}

}  // namespace

int main() {
    // 180 s at 48 kHz is 8,640,000 frames.
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    const std::vector<float> input = makeVocal(frames);
    const std::string job = std::filesystem::temp_directory_path() / "orrinex-chain-bench";
    std::filesystem::create_directories(job);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The float WAV and graph.json are written once into the job folder, which is the folder
    // handed to the process.
    SNDFILE* file = sf_open((job + "/input.wav").c_str(), SFM_WRITE, &info);
    sf_writef_float(file, input.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    std::ofstream(job + "/graph.json") << graph().dump();

    double best_process = 1e9;
    double best_inside = 1e9;
    // Three rounds alternate the process and the in-process run, and the fastest time of each is
    // kept. output.wav is removed before each process run.
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(job + "/output.wav");
        const double process = runProcess(job);
        if (process < 0) {
            std::fprintf(stderr, "render-chain failed; see %s/host.log\n", job.c_str());
            return 1;
        }
        best_process = std::min(best_process, process);
        best_inside = std::min(best_inside, runInProcess(input, frames));
    }
    std::printf("render-chain process: %.2f s, %.1fx real time\n", best_process, kSeconds / best_process);
    std::printf("in-process ChainEngine: %.2f s, %.1fx real time\n", best_inside, kSeconds / best_inside);
    // The ratio is taken from the two best times, so one slow round on either side does not count.
    std::printf("ratio process / in-process: %.3f (goal <= 1.10)\n", best_process / best_inside);
    std::filesystem::remove_all(job);
    return 0;
}
