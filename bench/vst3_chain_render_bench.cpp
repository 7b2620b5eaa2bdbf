// vst3_chain_render from request to reply (body checks, catalogue lookup, job folder, helper run,
// output checks) against the same chain run in-process by the helper's ChainEngine, over 180 s of
// stereo 48 kHz through ZamEQ2 -> ZamCompX2 -> ZaMaximX2. Prints times real time for both and
// their ratio (goal: at most 1.15). The catalogue is loaded once before timing starts.
#include "chain/chain_engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>

#include "commands/router.h"
#include "commands/vst3.h"
#include "processing/codec/wav.h"
#include "shell/helper_platform.h"
#include "shell/runtime.h"
#include "state/audio_state.h"
#include "vst3/catalog_state.h"
#include "vst3/vst_state.h"
#include "vst3_chain/chain_audio_state.h"

namespace {

using namespace varelune;

// The in-process loop feeds the engine in blocks of this many frames per channel.
constexpr int kRate = 48000;
constexpr double kSeconds = 180.0;
constexpr int kBlock = 512;

// The router needs an AppControl; exit requests are ignored here.
struct NoApp : commands::AppControl {
    void request_exit(int) override {}
};

std::vector<float> vocal(std::size_t frames) {
    // Interleaved stereo: left at even indexes, right at odd, with the right channel slightly
    // quieter.
    std::vector<float> samples(frames * 2);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Phase is accumulated rather than computed from t, so the 1.2 % vibrato at 5.2 Hz around
        // 196 Hz bends the pitch without jumps in the wave.
        phase += 2 * M_PI * 196.0 * (1.0 + 0.012 * std::sin(2 * M_PI * 5.2 * t)) / kRate;
        const double voice = (0.5 + 0.45 * std::sin(2 * M_PI * 0.21 * t)) * (std::sin(phase) + 0.3 * std::sin(3 * phase));
        samples[2 * i] = static_cast<float>(0.4 * voice);
        samples[2 * i + 1] = static_cast<float>(0.38 * voice);
    }
    return samples;
}

// The real platform, with the helper taken from where the build puts it.
class BuildPlatform final : public vst3::Platform {
public:
    // The helper is looked for under the folder the build supplies in ORRINEX_DIR.
    vst3::PlatformResult<std::filesystem::path> program_folder() override { return std::filesystem::path(ORRINEX_DIR); }
    // The bench's catalogue stays out of the user's own data.
    vst3::PlatformResult<std::filesystem::path> data_folder() override {
        return std::filesystem::temp_directory_path() / "varelune-chain-render-bench";
    }
    // Every member but the two folders forwards to the real helper platform.
    vst3::PlatformResult<std::filesystem::path> make_job_folder() override { return real_.make_job_folder(); }
    vst3::PlatformResult<std::unique_ptr<vst3::Child>> start(const vst3::Launch& launch) override {
        return real_.start(launch);
    }
    const platform::UserFolders& user_folders() override { return real_.user_folders(); }
    vst3::PlatformResult<std::unique_ptr<platform::PipedChild>> start_piped(const vst3::Launch& launch,
                                                                          platform::OutputReader read,
                                                                          platform::OutputEnd end) override {
        return real_.start_piped(launch, std::move(read), std::move(end));
    }
    vst3::MachineFacts machine() override { return real_.machine(); }
    void end_jobs() override { real_.end_jobs(); }

private:
    shell::HelperPlatform real_;
};

double seconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Turns the router's callback into a blocking call; the promise lives on this stack, which is
// sound because future.get waits until the callback has run.
commands::Reply call(commands::Router& router, commands::Call c) {
    std::promise<commands::Reply> promise;
    auto future = promise.get_future();
    router.route_command(std::move(c), [&](commands::Reply r) { promise.set_value(std::move(r)); });
    return future.get();
}

double in_process(const std::vector<float>& input, std::size_t frames) {
    auto slot = [](const char* id, const char* bundle) {
        return nlohmann::json{{"id", id}, {"path", std::string("/usr/lib/vst3/") + bundle + ".vst3"}, {"name", bundle}};
    };
    // Timing starts before the engine is built, so loading the three plug-ins counts, as it does
    // in the command.
    const auto begin = std::chrono::steady_clock::now();
    host::chain::ChainEngine engine(kRate, false);
    engine.apply(nlohmann::json{{"pre", {slot("eq", "ZamEQ2"), slot("comp", "ZamCompX2"), slot("max", "ZaMaximX2")}}});
    // The engine's reported latency, in frames, decides how much extra tail is run and how much
    // head is dropped.
    const std::int64_t latency = engine.report()["latency"].get<std::uint32_t>();
    std::vector<float> left(kBlock), right(kBlock), out_left(kBlock), out_right(kBlock), output;
    output.reserve(frames * 2);
    const auto total = static_cast<std::int64_t>(frames);
    // Runs latency frames past the end, feeding zeros, so the delayed tail comes out. With latency
    // 100 and 1000 frames, blocks start at 0, 512 and 1024, the last 76 frames long.
    for (std::int64_t p = 0; p < total + latency; p += kBlock) {
        const int n = static_cast<int>(std::min<std::int64_t>(kBlock, total + latency - p));
        for (int i = 0; i < n; ++i) {
            const bool inside = p + i < total;
            left[static_cast<std::size_t>(i)] = inside ? input[static_cast<std::size_t>(2 * (p + i))] : 0.0f;
            right[static_cast<std::size_t>(i)] = inside ? input[static_cast<std::size_t>(2 * (p + i) + 1)] : 0.0f;
        }
        engine.process(left.data(), right.data(), nullptr, nullptr, out_left.data(), out_right.data(), n, p, p);
        // Drops the first latency frames of output. With latency 700, the first block drops all
        // 512 and the second drops 188.
        const int skip = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(latency - p, 0), n));
        for (int i = skip; i < n; ++i) {
            output.push_back(out_left[static_cast<std::size_t>(i)]);
            output.push_back(out_right[static_cast<std::size_t>(i)]);
        }
    }
    // Only the elapsed time is returned.
    return seconds_since(begin);
}

}  // namespace

int main() {
    ::setenv("VARELUNE_VST3_PATH", "/usr/lib/vst3", 1);
    shell::Runtime runtime;
    commands::ManagedStates states;
    NoApp app;
    commands::Router router{runtime, states, app};
    const auto platform = std::make_shared<BuildPlatform>();
    // The states are registered before bind_vst3 so the vst3 commands find them.
    states.manage(std::make_shared<state::AudioState>());
    states.manage(std::make_shared<vst3::VstState>(platform));
    states.manage(std::make_shared<vst3::CatalogState>(platform));
    states.manage(std::make_shared<vst3_chain::ChainAudioState>(platform));
    commands::bind_vst3(router);

    commands::Call list;
    list.command = "vst3_plugins";
    list.args = {{"request", nlohmann::json::object()}};
    // The reply text is a JSON array of plug-in entries, matched below by name.
    const auto plugins = nlohmann::json::parse(call(router, std::move(list)).text);
    nlohmann::json pre = nlohmann::json::array();
    // The outer loop fixes the chain order as EQ, compressor, maximizer. A name listed twice adds
    // a second entry, and then the count check below fails.
    for (const char* name : {"ZamEQ2", "ZamCompX2", "ZaMaximX2"}) {
        for (const auto& info : plugins) {
            if (info.at("name") == name) {
                pre.push_back({{"id", name}, {"classId", info.at("classId")}, {"bypass", false}, {"mix", 1}, {"gain", 1}});
            }
        }
    }
    if (pre.size() != 3) {
        std::fprintf(stderr, "the three zam plug-ins are not installed in /usr/lib/vst3\n");
        return 1;
    }
    // Only the pre section holds slots; dry has none at unity gain, and lanes and post are empty.
    const std::string chain = nlohmann::json{{"pre", pre}, {"dry", {{"gain", 1}, {"slots", nlohmann::json::array()}}},
                                             {"lanes", nlohmann::json::array()}, {"post", nlohmann::json::array()}}
                                  .dump();
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    const std::vector<float> input = vocal(frames);
    const auto wav = processing::codec::encode_float({2, kRate, 32, processing::codec::SampleKind::Float, false}, input);
    std::vector<std::uint8_t> body;
    // The body is a little-endian u32 length, then the chain text, then a u32 length, then the WAV
    // bytes. A 300-byte chain starts 2C 01 00 00.
    auto put_u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put_u32(static_cast<std::uint32_t>(chain.size()));
    body.insert(body.end(), chain.begin(), chain.end());
    put_u32(static_cast<std::uint32_t>(wav->size()));
    body.insert(body.end(), wav->begin(), wav->end());

    // Keeps the fastest of three rounds for each side.
    double best_command = 1e9;
    double best_inside = 1e9;
    for (int round = 0; round < 3; ++round) {
        commands::Call render;
        render.command = "vst3_chain_render";
        render.raw = true;
        // Copied each round because the call is moved into the router.
        render.body = body;
        const auto begin = std::chrono::steady_clock::now();
        const commands::Reply reply = call(router, std::move(render));
        const double elapsed = seconds_since(begin);
        if (reply.rejected()) {
            std::fprintf(stderr, "vst3_chain_render failed: %s\n", reply.text.c_str());
            return 1;
        }
        best_command = std::min(best_command, elapsed);
        // The in-process run follows each command run, so both see the same round's conditions.
        best_inside = std::min(best_inside, in_process(input, frames));
    }
    std::printf("vst3_chain_render request to reply: %.2f s, %.1fx real time\n", best_command, kSeconds / best_command);
    std::printf("in-process ChainEngine: %.2f s, %.1fx real time\n", best_inside, kSeconds / best_inside);
    std::printf("ratio command / in-process: %.3f (goal <= 1.15)\n", best_command / best_inside);
    std::error_code ignored;
    // Removes the bench's own data folder; a failure to remove it is ignored.
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "varelune-chain-render-bench", ignored);
    return 0;
}
