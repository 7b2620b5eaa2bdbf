// The real worker script, run by `varelune --serve` in a hand-made environment: Debian's python3
// with its numpy, scipy and soundfile, and stand-ins for torch, faiss and the RVC modules that
// accept exactly the calls the script makes and count them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "rvc/rvc_fixtures.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace rvc_fixtures;

// The torch stub requires CPU loading and one thread, and returns the checkpoint's text as the
// model's weight.
constexpr const char* TORCH = R"(
def load(path, map_location=None):
    assert map_location == "cpu"
    with open(path) as f:
        return {"model": {"weight": f.read()}}
def set_num_threads(n):
    assert n == 1
def manual_seed(seed):
    pass
)";

// The faiss stub's index holds 4 vectors of 8 floats. Each read appends a line to `index-reads`
// beside the index file, which the tests count per worker process.
constexpr const char* FAISS = R"(
import os
import numpy as np
class Index:
    ntotal = 4
    def reconstruct_n(self, start, count):
        return np.arange(start * 8, (start + count) * 8, dtype=np.float32).reshape(count, 8)
def read_index(path):
    with open(os.path.join(os.path.dirname(path), "index-reads"), "a") as f:
        f.write("read\n")
    return Index()
def omp_set_num_threads(n):
    assert n == 1
)";

// Accepts only CPU use without half precision.
constexpr const char* HUBERT = R"(
def load_hubert_model(device, is_half):
    assert device == "cpu" and is_half is False
    return "feature model"
)";

// The constructor checks its arguments, including the `model` section of `training-config.json`
// passed as keywords.
constexpr const char* MODELS = R"(
class SynthesizerTrnMs768NSFsid:
    def __init__(self, spec, segment, *, is_half, sr, **model):
        assert (spec, segment, is_half, sr) == (1025, 32, False, 40000)
        assert model == {"hidden": 192}
    def load_state_dict(self, state, strict):
        assert strict is True and "weight" in state
    def eval(self):
        return self
)";

// Every conversion appends to `calls`, blocks while a `sleep` file exists, and prints to standard
// output. Resampling by 5/2 turns 16000 Hz input into 40000 Hz, matching `tgt_sr`.
constexpr const char* PIPELINE = R"(
import os, time
import faiss
import numpy as np
from scipy.signal import resample_poly
class Pipeline:
    def __init__(self, rate, x_pad, x_query, x_center, x_max, is_half, device):
        assert (rate, x_pad, x_query, x_center, x_max, is_half, device) == (40000, 1, 6, 38, 41, False, "cpu")
    def pipeline(self, hubert, generator, sid, audio, times, f0_up_key, f0_method, file_index, index_rate,
                 if_f0, tgt_sr, resample_sr, rms_mix_rate, version, protect):
        assert hubert == "feature model" and sid == 0 and times == [0, 0, 0] and f0_method == "rmvpe"
        assert (index_rate, if_f0, tgt_sr, resample_sr, rms_mix_rate, version, protect) == (
            0.25, 1, 40000, 0, 0.25, "v2", 0.33)
        index = faiss.read_index(file_index)
        assert index.reconstruct_n(0, index.ntotal).shape == (4, 8)
        print("stub pipeline says hello")
        root = os.path.dirname(file_index)
        with open(os.path.join(root, "calls"), "a") as f:
            f.write("call\n")
        while os.path.exists(os.path.join(root, "sleep")):
            time.sleep(0.05)
        return resample_poly(audio.astype(np.float64), 5, 2) * 0.5 * 32768
)";

// The interpreter is the system python3 with system site packages enabled, so numpy, scipy and
// soundfile come from the system while torch, faiss and the RVC modules are the stubs above.
void make_stub_installation(const fs::path& root) {
    for (std::string_view relative : varelune::rvc::REQUIRED_FILES) write_text(root / relative, "x");
    fs::remove(root / ".venv/bin/python");
    fs::create_symlink("/usr/bin/python3", root / ".venv/bin/python");
    write_text(root / ".venv/pyvenv.cfg", "home = /usr/bin\ninclude-system-site-packages = true\n");
    const fs::path site = root / ".venv/lib/python3.11/site-packages";
    write_text(site / "torch/__init__.py", TORCH);
    write_text(site / "torch-2.0.0.dist-info/METADATA", "Metadata-Version: 2.1\nName: torch\nVersion: 2.0.0\n");
    write_text(site / "faiss/__init__.py", FAISS);
    write_text(site / "faiss_cpu-1.7.4.dist-info/METADATA", "Metadata-Version: 2.1\nName: faiss-cpu\nVersion: 1.7.4\n");
    write_text(root / "rvc/infer/hubert.py", HUBERT);
    write_text(root / "rvc/infer/module/models.py", MODELS);
    write_text(root / "rvc/infer/vc/pipeline.py", PIPELINE);
    write_text(root / "training-config.json", R"({"model": {"hidden": 192}})");
}

// A sung-like tone: the samples of `seconds` at `rate`, louder from `changed_at` on when given.
std::string voice(std::uint32_t rate, double seconds, double changed_at = -1) {
    // For example, 10.0 s at 16000 Hz gives 160000 frames, the count the first test expects back.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        const double t = static_cast<double>(k) / rate;
        // Only the 0.2 s from `changed_at` onwards is louder (0.5 instead of 0.3), so a change
        // reaches a limited span of the timeline.
        const bool changed = changed_at >= 0 && t >= changed_at && t < changed_at + 0.2;
        samples[k] = static_cast<float>((changed ? 0.5 : 0.3) * std::sin(2 * M_PI * 220 * t));
    }
    namespace codec = varelune::processing::codec;
    auto bytes = codec::encode_float({1, rate, 32, codec::SampleKind::Float, false}, samples);
    return {bytes->begin(), bytes->end()};
}

// The constructor connects the stub installation at once; `model` stays empty if the reply has no
// `modelKey`, which each test asserts against first.
struct StubServe {
    TempDir temp;
    fs::path root = temp.path / "installation";
    fs::path cache = temp.path / "cache" / "varelune" / "rvc-v2";
    std::unique_ptr<serve_client::ServeProcess> app;
    std::string model;

    StubServe() {
        make_stub_installation(root);
        app = std::make_unique<serve_client::ServeProcess>(
            std::vector<std::string>{}, VARELUNE_BINARY,
            std::vector<std::string>{"XDG_CONFIG_HOME=" + (temp.path / "config").string(),
                                     "XDG_CACHE_HOME=" + (temp.path / "cache").string()});
        auto reply = app->command("configure_rvc", nlohmann::json{{"request", {{"path", root.string()}}}}.dump());
        model = nlohmann::json::parse(reply.body).value("modelKey", "");
    }
    serve_client::HttpReply convert(const std::string& job, const std::string& hints, const std::string& audio) const {
        return app->raw("rvc_harmony", {{"x-rvc-job", job}, {"x-rvc-model", model}}, frame(hints, audio));
    }
    std::size_t count(const std::string& name) const {
        std::size_t lines = 0;
        std::istringstream in(read_text(root / name));
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    // Cache entries are matched by a 16-character name and identical `input.wav`; null is returned
    // when none matches.
    nlohmann::json report_of(const std::string& audio) const {
        for (const auto& entry : fs::directory_iterator(cache)) {
            if (entry.path().filename().string().size() == 16 && read_text(entry.path() / "input.wav") == audio) {
                return nlohmann::json::parse(read_text(entry.path() / "report.json"));
            }
        }
        return nullptr;
    }
};

// Ten seconds of tone are cut into 5 regions; a later edit near 4.9 s should re-render only the
// regions whose context reaches it.
TEST(RvcWorkerScript, ConvertsAVoiceAndReRendersOnlyTheRegionsAChangeReaches) {
    StubServe s;
    ASSERT_FALSE(s.model.empty());
    const std::string hints = R"({"layoutKey":"lead|h1","markers":[4.1],"notes":[[0.5,1.5],[4.5,5.5]]})";
    const std::string first = voice(16000, 10.0);
    auto reply = s.convert("job-1", hints, first);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto bytes = reply.bytes();
    auto header = varelune::processing::codec::read_header(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->channels, 1);
    EXPECT_EQ(header->bits_per_sample, 24);
    EXPECT_EQ(header->sample_rate, 16000U);
    EXPECT_EQ(header->channel_samples, 160000U);

    const auto report = s.report_of(first);
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report.at("total"), 5);
    EXPECT_EQ(report.at("rendered"), 5);
    // The marker near the 4 s anchor, outside every note, is a cut.
    EXPECT_DOUBLE_EQ(report.at("regions").at(2).at("start").get<double>(), 4.1 - 0.12);
    // One stub pipeline call per rendered region: 5.
    EXPECT_EQ(s.count("calls"), 5U);
    EXPECT_EQ(s.count("index-reads"), 1U) << "the index is read once per process";

    // A change inside the note at 4.5-5.5 s: the regions whose context reaches 5 s convert again.
    const std::string second = voice(16000, 10.0, 4.9);
    ASSERT_EQ(s.convert("job-2", hints, second).status, 200);
    const auto changed = s.report_of(second);
    ASSERT_TRUE(changed.is_object());
    EXPECT_EQ(changed.at("total"), 5);
    EXPECT_EQ(changed.at("rendered"), 3);
    EXPECT_EQ(changed.at("reused"), 2);
    // 5 calls from the first job plus 3 re-rendered regions gives 8; the index is still read only
    // once because the same worker serves both jobs.
    EXPECT_EQ(s.count("calls"), 8U);
    EXPECT_EQ(s.count("index-reads"), 1U);

    // What the stub printed went to the log, never to the protocol stream.
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(s.cache)) {
        // Output the stub printed must appear in some job directory's `worker.log`.
        if (read_text(entry.path() / "worker.log").find("stub pipeline says hello") != std::string::npos) logged = true;
    }
    EXPECT_TRUE(logged);
}

// The `sleep` file holds the stub pipeline mid-job; killing the server with SIGKILL must still end
// the worker.
TEST(RvcWorkerScript, EndsAtOnceWhenTheApplicationIsKilledMidJob) {
    StubServe s;
    ASSERT_FALSE(s.model.empty());
    write_text(s.root / "sleep", "until removed");
    auto pending = std::async(std::launch::async, [&] {
        try {
            return s.convert("job-k", "{}", voice(16000, 1.0)).status;
        } catch (const std::exception&) {
            // Returning 0 lets the future finish when the server dies during the request.
            return 0;  // the connection died with the server
        }
    });
    ASSERT_TRUE(varelune::test::wait_until([&] { return s.count("calls") > 0; })) << "the stub pipeline was never reached";
    // Exactly one worker must be alive before the kill, so its disappearance afterwards is
    // meaningful.
    ASSERT_EQ(processes_mentioning(s.temp.path.string()).size(), 1U);
    ::kill(s.app->pid(), SIGKILL);
    EXPECT_TRUE(varelune::test::wait_until([&] { return processes_mentioning(s.temp.path.string()).empty(); }));
    pending.wait();
}

}  // namespace
