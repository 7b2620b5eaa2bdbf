// Offline renders through a chain: the request body's checks in their order, the shared limit on
// concurrent renders, the helper's failure sentences, and whole renders through the real helper
// and the installed zam plug-ins, compared with the helper run by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "models/json.h"
#include "plugin_fixtures.h"
#include "processing/codec/wav.h"
#include "state/audio_state.h"
#include "vst3/helper.h"
#include "vst3_chain/catalog.h"
#include "vst3_chain/chain_render.h"
#include "vst3_chain/errors.h"
#include "vst3_chain/offline_jobs.h"
#include "wav_fixtures.h"

namespace {

using namespace varelune;
using namespace plugin_fixtures;
namespace codec = processing::codec;
using Bytes = std::vector<std::uint8_t>;

// Builds a 32-bit float WAV of a sine, interleaved by frame. Channel c plays at hz·(c+1): with the
// defaults, channel 0 is at 220 Hz and channel 1 at 440 Hz.
Bytes float_wav(std::uint16_t channels, std::uint32_t rate, std::size_t frames, double hz = 220.0, double level = 0.3) {
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            samples[i * channels + c] = static_cast<float>(
                level * std::sin(2.0 * M_PI * hz * (c + 1) * static_cast<double>(i) / static_cast<double>(rate)));
        }
    }
    return codec::encode_float({channels, rate, 32, codec::SampleKind::Float, false}, samples).value();
}

// A WAV whose data chunk claims `missing` bytes more than it holds.
Bytes short_of(Bytes wav, std::size_t missing) {
    // The header still gives the old data size, so the data now seems to run past the end of the
    // file.
    wav.resize(wav.size() - missing);
    return wav;
}

// A WAV with another chunk after its data, as some writers add.
Bytes with_chunk_after(Bytes wav) {
    // A 12-byte chunk: the id, a little-endian size of 4, then the 4-byte body.
    const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    wav.insert(wav.end(), list.begin(), list.end());
    return wav;
}

// A render body is the chain length as u32, the chain JSON, the audio length as u32, the audio,
// then the optional key, which has no length and takes the rest.
Bytes body_of(const std::string& chain, const Bytes& audio, const Bytes& key = {}) {
    Bytes body;
    wav_fixtures::put_u32(body, static_cast<std::uint32_t>(chain.size()));
    body.insert(body.end(), chain.begin(), chain.end());
    wav_fixtures::put_u32(body, static_cast<std::uint32_t>(audio.size()));
    body.insert(body.end(), audio.begin(), audio.end());
    body.insert(body.end(), key.begin(), key.end());
    return body;
}

// Holds a single pre slot at full mix and unit gain, with empty dry slots, lanes and post.
std::string one_slot_chain(const std::string& class_id, bool bypass = false, bool sidechain = false) {
    return R"({"pre":[{"id":"s","classId":")" + class_id + R"(","bypass":)" + (bypass ? "true" : "false") +
           R"(,"mix":1,"gain":1,"sidechain":)" + (sidechain ? "true" : "false") +
           R"(}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
}

TEST(ChainRenderBody, ChecksRunInOrder) {
    const Bytes stereo = float_wav(2, 48000, 480);
    const std::string chain = one_slot_chain("A");
    Bytes huge_n;
    // 51,380,225 is one more than the length the at-limit case below accepts. The spaces fill the
    // body to that length, so only the limit causes the refusal.
    wav_fixtures::put_u32(huge_n, 51'380'225);
    huge_n.resize(51'380'225 + 8, ' ');
    Bytes cut = body_of(chain, stereo);
    // Dropping the last byte leaves the audio one byte short of its stated length.
    cut.pop_back();
    Bytes short_length = body_of(chain, stereo);
    // Keeps the length prefix, the chain and only 7 more bytes, so the audio cannot be whole.
    short_length.resize(4 + chain.size() + 7);
    struct Case {
        const char* name;
        Bytes body;
        std::string_view error;
    };
    // The refused shapes include 7999 Hz, 3 channels, 0 frames, and 600·8000+1 = 4,800,001 frames
    // at 8000 Hz, one frame over 600 s.
    const Case kCases[] = {
        {"three bytes", {1, 0, 0}, vst3_chain::INCOMPLETE},
        {"n over the limit", huge_n, vst3_chain::INCOMPLETE},
        {"no audio length", short_length, vst3_chain::INCOMPLETE},
        {"not a chain", body_of("{}", stereo), vst3_chain::INVALID_CHAIN},
        {"cut audio", cut, vst3_chain::INCOMPLETE},
        {"no plugins", body_of(R"({"pre":[],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})", stereo),
         vst3_chain::NO_PLUGINS},
        {"not a WAV", body_of(chain, Bytes(100, 7)), vst3_chain::NOT_WAV},
        {"data past its end", body_of(chain, short_of(stereo, 8)), vst3_chain::NOT_WAV},
        {"7999 Hz", body_of(chain, float_wav(1, 7999, 10)), vst3_chain::BAD_SHAPE},
        {"3 channels", body_of(chain, float_wav(3, 48000, 10)), vst3_chain::BAD_SHAPE},
        {"0 frames", body_of(chain, float_wav(2, 48000, 0)), vst3_chain::BAD_SHAPE},
        {"over 600 s", body_of(chain, float_wav(1, 8000, 600 * 8000 + 1)), vst3_chain::BAD_SHAPE},
    };
    for (const auto& c : kCases) {
        auto read = vst3_chain::read_render_body(c.body);
        ASSERT_FALSE(read.ok()) << c.name;
        // fail builds the same AppError the reader returns for that message.
        EXPECT_EQ(read.error(), vst3_chain::fail(c.error)) << c.name;
    }
    // A chain text of exactly the limit is read (and here refused as a chain, not as cut).
    Bytes at_limit;
    wav_fixtures::put_u32(at_limit, 51'380'224);
    at_limit.resize(51'380'224 + 8, ' ');
    auto limit = vst3_chain::read_render_body(at_limit);
    ASSERT_FALSE(limit.ok());
    // This body has no audio section at all, yet the error is INVALID_CHAIN, so the chain is
    // parsed before the audio length is read.
    EXPECT_EQ(limit.error().message, vst3_chain::INVALID_CHAIN);

    // The key follows the audio with no length and is returned byte for byte, apart from the
    // audio.
    const Bytes key = float_wav(1, 48000, 100);
    const Bytes keyed_body = body_of(chain, stereo, key);
    auto keyed = vst3_chain::read_render_body(keyed_body);
    ASSERT_TRUE(keyed.ok());
    ASSERT_TRUE(keyed->key);
    EXPECT_EQ(Bytes(keyed->key->begin(), keyed->key->end()), key);
    EXPECT_EQ(Bytes(keyed->audio.begin(), keyed->audio.end()), stereo);
    EXPECT_EQ(keyed->chain.pre.at(0).class_id, "A");

    // Data that ends before the file does, as when another chunk follows it, is read.
    EXPECT_TRUE(vst3_chain::read_render_body(body_of(chain, with_chunk_after(stereo))).ok());
}

TEST(ChainRenderLog, TheLastNonBlankLineCutTo500Characters) {
    struct Case {
        std::string log;
        std::string detail;
    };
    // The last line that is not blank is kept. A trailing CR is removed but inner and edge spaces
    // stay. An empty or all-blank log gives the stopped-host sentence, and 600 characters are cut
    // to 500.
    const Case kCases[] = {
        {"Could not read the vocal WAV.\n\n\n", "Could not read the vocal WAV."},
        {"first\r\n  second  \r\n \t\n", "  second  "},
        {"", "The plugin host stopped unexpectedly."},
        {" \n\n", "The plugin host stopped unexpectedly."},
        {std::string(600, 'b') + "\n", std::string(500, 'b')},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(vst3_chain::failure_sentence(c.log),
                  "The vocal chain could not render: " + c.detail + ". Your source audio is unchanged.");
    }
}

TEST(OfflineJobsLimit, CapacityNeedsProcessorsMemoryAndCalm) {
    // 16 GiB in bytes, 16 × 2^30.
    const std::uint64_t gib16 = 17'179'869'184;
    struct Case {
        vst3::MachineFacts facts;
        unsigned capacity;
    };
    // Capacity 2 needs at least 4 processors, at least 16 GiB, and a true third fact. Falling
    // short on any of them, or leaving any unknown, gives 1: 3 processors, one byte under 16 GiB,
    // 32 GiB with false.
    const Case kCases[] = {
        {{8, gib16, true}, 2},
        {{4, gib16, true}, 2},
        {{3, gib16, true}, 1},
        {{8, gib16 - 1, true}, 1},
        {{8, 34'359'738'368ULL, false}, 1},
        {{8, std::nullopt, true}, 1},
        {{8, gib16, std::nullopt}, 1},
    };
    for (const auto& c : kCases) EXPECT_EQ(vst3_chain::parallel_capacity(c.facts), c.capacity);
}

TEST(OfflineJobsLimit, SharedRendersFillTheCapacityAndAnExclusiveOneRunsAlone) {
    std::atomic<unsigned> capacity{2};
    // The capacity comes from the callable. These cases hold it at 2.
    vst3_chain::OfflineJobs jobs([&] { return capacity.load(); });
    // The optional lets a permit be released on demand. reset destroys the permit, and the test
    // shows this frees its place.
    std::optional<vst3_chain::OfflineJobs::Permit> a(jobs.acquire(false));
    std::optional<vst3_chain::OfflineJobs::Permit> b(jobs.acquire(false));
    EXPECT_EQ(jobs.active(), 2u);

    std::atomic<bool> third{false};
    std::thread waiting([&] {
        auto permit = jobs.acquire(false);
        third = true;
    });
    // The sleep gives the thread time to block. A pass here only shows it had not got through yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(third.load());
    a.reset();
    waiting.join();
    EXPECT_TRUE(third.load());
    b.reset();
    EXPECT_EQ(jobs.active(), 0u);

    // An exclusive render keeps even a capacity-2 machine to itself, and waits for every other.
    std::optional<vst3_chain::OfflineJobs::Permit> alone(jobs.acquire(true));
    std::atomic<bool> shared{false};
    std::thread sharing([&] {
        auto permit = jobs.acquire(false);
        shared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(shared.load());
    alone.reset();
    sharing.join();
    EXPECT_TRUE(shared.load());

    // An exclusive request waits until the shared permit still held is released.
    std::optional<vst3_chain::OfflineJobs::Permit> one(jobs.acquire(false));
    std::atomic<bool> exclusive{false};
    std::thread big([&] {
        auto permit = jobs.acquire(true);
        exclusive = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(exclusive.load());
    one.reset();
    big.join();
    EXPECT_TRUE(exclusive.load());
    EXPECT_EQ(jobs.active(), 0u);
}

// A catalogue over the installed zam bundles and a few test bundles.
struct ChainBench {
    // Members are built in declaration order: dir must exist before platform uses dir.path, and
    // catalog and jobs need platform.
    TempDir dir;
    std::shared_ptr<TestPlatform> platform;
    vst3::CatalogState catalog;
    vst3_chain::ChainAudioState jobs;

    explicit ChainBench(const fs::path& program = kHelperDir)
        : platform(std::make_shared<TestPlatform>(program, dir.path / "root")), catalog(platform), jobs(platform) {
        const fs::path plugins = dir.path / "plugins";
        fs::create_directories(plugins);
        // Links in three zam bundles and four test bundles.
        for (const char* zam : {"ZamEQ2", "ZamCompX2", "ZaMaximX2"}) {
            fs::create_directory_symlink(kZamFolder / (std::string(zam) + ".vst3"), plugins / (std::string(zam) + ".vst3"));
        }
        for (const char* test : {"Gain", "Crash", "Hang", "NaN"}) link_bundle(plugins, test);
        use_plugin_folders(plugins.string());
    }

    // Loads the catalogue, which is cached after the first call, and returns the class id of the
    // first entry whose name matches exactly. If none matches, it records a failure and returns an
    // empty string.
    std::string id_of(const std::string& name) {
        auto list = vst3_chain::load(catalog, false);
        EXPECT_TRUE(list.ok());
        for (const auto& entry : *list) {
            if (entry.info.name == name) return entry.info.class_id;
        }
        ADD_FAILURE() << name << " is not listed";
        return {};
    }

    // The body is framed and read just as a request would be, then rendered. An error from either
    // step is returned unchanged.
    AppResult<Bytes> render(const std::string& chain, const Bytes& audio, const Bytes& key = {}) {
        const Bytes body = body_of(chain, audio, key);
        auto read = vst3_chain::read_render_body(body);
        if (!read.ok()) return std::move(read).error();
        auto rendered = vst3_chain::chain_render(catalog, jobs, *read);
        if (!rendered.ok()) return std::move(rendered).error();
        return Bytes(rendered->bytes.begin(), rendered->bytes.end());
    }
};

// Copies channel_samples floats of 4 bytes each from the data offset. This assumes 32-bit float
// data, as float_wav writes.
std::vector<float> samples_of(const Bytes& wav) {
    const auto header = codec::read_header(wav);
    std::vector<float> out(header->channel_samples);
    std::memcpy(out.data(), wav.data() + header->data_offset, out.size() * 4);
    return out;
}

TEST(ChainRender, ThreeZamPluginsGiveTheBytesOfTheHelperRunByHand) {
    ChainBench bench;
    const std::string eq = bench.id_of("ZamEQ2");
    const std::string comp = bench.id_of("ZamCompX2");
    const std::string maxim = bench.id_of("ZaMaximX2");
    ASSERT_EQ(comp, "2046504473616C633250435A00000000");
    const std::string chain = R"({"pre":[{"id":"eq","classId":")" + eq +
                              R"(","bypass":false,"mix":1,"gain":1},{"id":"comp","classId":")" + comp +
                              R"(","bypass":false,"mix":1,"gain":1,"sidechain":true},{"id":"max","classId":")" + maxim +
                              R"(","bypass":false,"mix":1,"gain":1}],"dry":{"gain":1,"slots":[]},"lanes":[],"post":[]})";
    // Twenty seconds of stereo audio with a 10-second mono key at 3 Hz and level 0.9. A key
    // shorter than the audio is accepted.
    const Bytes audio = float_wav(2, 48000, 20 * 48000);
    const Bytes key = float_wav(1, 48000, 10 * 48000, 3.0, 0.9);
    auto rendered = bench.render(chain, audio, key);
    ASSERT_TRUE(rendered.ok()) << rendered.error().message;
    // The render removed its job folder.
    EXPECT_EQ(bench.platform->job_folders(), 0u);

    // By hand: the same files, the same graph text, the helper run directly.
    const Bytes body = body_of(chain, audio, key);
    auto read = vst3_chain::read_render_body(body);
    auto list = vst3_chain::load(bench.catalog, false);
    // These are the same steps chain_render takes: resolve the chain against the list, then write
    // the graph text and the WAVs into a job folder.
    auto graph = vst3_chain::resolve(read->chain, *list);
    ASSERT_TRUE(graph.ok());
    const fs::path job = bench.dir.path / "by-hand";
    fs::create_directories(job);
    bench.dir.file("by-hand/input.wav", audio);
    bench.dir.file("by-hand/key.wav", key);
    std::ofstream(job / "graph.json") << vst3_chain::graph_text(*graph);
    // The helper is run as render-chain on the job folder, reading input.wav, key.wav and
    // graph.json and writing output.wav. Its stderr is discarded.
    const std::string command = "'" + (kHelperDir / "orrinex").string() + "' render-chain '" + job.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(job / "output.wav", std::ios::binary);
    const Bytes by_hand((std::istreambuf_iterator<char>(in)), {});
    // Two runs of the helper write the same file, byte for byte.
    ASSERT_EQ(rendered->size(), by_hand.size());
    // Equal bytes show the render path returns the helper's file as written.
    EXPECT_TRUE(*rendered == by_hand);
}

TEST(ChainRender, ABypassedLimiterPassesTheInputAndAnActiveOneReturnsAClick) {
    ChainBench bench;
    const std::string maxim = bench.id_of("ZaMaximX2");
    // Level 0 gives silence, so the click below is the only sound.
    Bytes audio = float_wav(2, 48000, 48000, 220.0, 0.0);
    // One click at frame 24000 of both channels.
    auto header = codec::read_header(audio);
    const float click = 0.5f;
    // Samples are interleaved floats, so frame 24000 of channel c starts (24000·2 + c)·4 bytes
    // into the data. For channel 1 that is 192004.
    for (int c = 0; c < 2; ++c) std::memcpy(audio.data() + header->data_offset + (24000 * 2 + c) * 4, &click, 4);

    auto bypassed = bench.render(one_slot_chain(maxim, true), audio);
    ASSERT_TRUE(bypassed.ok()) << bypassed.error().message;
    // Bypassed, the limiter returns the input's samples exactly.
    EXPECT_EQ(samples_of(*bypassed), samples_of(audio));

    auto active = bench.render(one_slot_chain(maxim, false), audio);
    ASSERT_TRUE(active.ok()) << active.error().message;
    const auto out = samples_of(*active);
    std::size_t loudest = 0;
    // Steps by 2, so only channel 0 is searched, and loudest / 2 is the frame.
    for (std::size_t i = 0; i < out.size(); i += 2) {
        if (std::fabs(out[i]) > std::fabs(out[loudest])) loudest = i;
    }
    EXPECT_EQ(loudest / 2, 24000u);
    // The loudest sample stays at the click's frame and above 0.1.
    EXPECT_GT(std::fabs(out[loudest]), 0.1f);
}

TEST(ChainRender, KeysAreCheckedAgainstTheAudio) {
    ChainBench bench;
    const std::string gain = bench.id_of("Gain");
    const Bytes audio = float_wav(2, 48000, 4800);
    struct Case {
        const char* name;
        Bytes key;
        std::string_view error;  // empty: renders
    };
    // A key may be shorter and have fewer channels. It may not be longer by even one frame, have
    // another rate or have three channels. A chunk after its data is accepted.
    const Case kCases[] = {
        {"shorter mono", float_wav(1, 48000, 100), ""},
        {"as long", float_wav(2, 48000, 4800), ""},
        {"one frame longer", float_wav(2, 48000, 4801), vst3_chain::KEY_MISMATCH},
        {"another rate", float_wav(2, 44100, 100), vst3_chain::KEY_MISMATCH},
        {"three channels", float_wav(3, 48000, 100), vst3_chain::KEY_MISMATCH},
        {"not a WAV", Bytes(64, 1), vst3_chain::KEY_NOT_WAV},
        {"data past its end", short_of(float_wav(1, 48000, 100), 1), vst3_chain::KEY_NOT_WAV},
        {"a chunk after its data", with_chunk_after(float_wav(1, 48000, 100)), ""},
    };
    for (const auto& c : kCases) {
        // The slot takes the key as its sidechain.
        auto result = bench.render(one_slot_chain(gain, false, true), audio, c.key);
        if (c.error.empty()) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), vst3_chain::fail(c.error)) << c.name;
        }
    }
    EXPECT_EQ(bench.platform->job_folders(), 0u);
}

TEST(ChainRender, CrashHangAndBadOutputGiveTheirSentencesAndLeaveNothing) {
    ChainBench bench;
    const Bytes audio = float_wav(2, 48000, 4800);
    struct Case {
        const char* plugin;
        std::string message;
    };
    const Case kCases[] = {
        {"Crash", "The vocal chain could not render: The plugin host stopped unexpectedly.. Your source audio is unchanged."},
        {"Hang", std::string(vst3_chain::TIMED_OUT)},
        {"NaN", "The vocal chain could not render: NaN produced invalid audio.. Your source audio is unchanged."},
    };
    for (const auto& c : kCases) {
        // Only the hang waits for its limit; the others end on their own.
        bench.jobs.render_limit = std::string(c.plugin) == "Hang" ? std::chrono::milliseconds(3000)
                                                                  : std::chrono::milliseconds(900'000);
        auto result = bench.render(one_slot_chain(bench.id_of(c.plugin)), audio);
        ASSERT_FALSE(result.ok()) << c.plugin;
        EXPECT_EQ(result.error().message, c.message) << c.plugin;
        EXPECT_EQ(result.error().operation, "vst3_chain") << c.plugin;
        EXPECT_EQ(bench.platform->job_folders(), 0u) << c.plugin;
        // The shared limit has no permit left held after a failure.
        EXPECT_EQ(bench.jobs.limit->active(), 0u) << c.plugin;
    }
    // Still answering afterwards.
    EXPECT_TRUE(bench.render(one_slot_chain(bench.id_of("Gain")), audio).ok());
}

TEST(ChainRender, AStandInsStatusesLogsAndFilesAreReadAsWritten) {
    const Bytes audio = float_wav(2, 48000, 480);
    const std::string unchanged = ". Your source audio is unchanged.";
    struct Case {
        const char* name;
        std::string script;
        std::optional<Bytes> reply;  // or the failure's message
        std::string message;
    };
    // A mono key is also what the mono-output case copies back as output.
    Bytes mono = float_wav(1, 48000, 480);
    const Case kCases[] = {
        {"sentence then blank lines", "printf 'It broke.\\n\\n\\n' >&2; exit 1", std::nullopt,
         "The vocal chain could not render: It broke." + unchanged},
        {"killed", "kill -9 $$", std::nullopt,
         "The vocal chain could not render: The plugin host stopped unexpectedly." + unchanged},
        {"echoed input", R"(cp "$2/input.wav" "$2/output.wav")", audio, ""},
        {"mono output", R"(cp "$2/key.wav" "$2/output.wav")", std::nullopt, std::string(vst3_chain::INCOMPATIBLE)},
    };
    ChainBench real;
    const std::string gain = real.id_of("Gain");
    for (const auto& c : kCases) {
        TempDir bin;
        // In these scripts $2 is the job folder holding input.wav and key.wav.
        ChainBench bench(stand_in(bin.path, c.script));
        // The catalogue comes from the real helper; only the render runs the stand-in.
        auto list = vst3_chain::load(real.catalog, false);
        {
            // The bench's cache is filled from the real catalogue under its lock, so its load
            // answers from memory.
            const std::lock_guard held(bench.catalog.cache->lock);
            bench.catalog.cache->list = *list;
        }
        // A mono key is the stand-in's mono output.
        auto result = bench.render(one_slot_chain(gain), audio, mono);
        // Echoing input.wav returns the input bytes unchanged. A mono output for stereo input is
        // refused as INCOMPATIBLE.
        if (c.reply) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, *c.reply) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), vst3_chain::fail(c.message)) << c.name;
        }
        EXPECT_EQ(bench.platform->job_folders(), 0u) << c.name;
    }
}

}  // namespace

namespace {

TEST(ChainRender, ANonFiniteSampleAnywhereInALongOutputIsFound) {
    // Longer than one piece of the output's read, so samples on both sides of a piece's edge count.
    const std::size_t frames = 600'000;
    // 600,000 stereo frames make 4,800,000 bytes of data, more than one 4 MiB piece.
    const Bytes audio = float_wav(2, 48000, frames);
    const std::size_t at = codec::read_header(audio)->data_offset;
    // 4 << 20 is 4,194,304 bytes, measured from the start of the file.
    const std::size_t piece = 4 << 20;
    ChainBench real;
    const std::string gain = real.id_of("Gain");
    auto list = vst3_chain::load(real.catalog, false);
    struct Case {
        const char* name;
        std::size_t sample;
        float value;
    };
    // Sample indices count from the data offset. (piece − at) / 4 is the first float at or past
    // the 4 MiB mark, and 2·600,000 − 1 = 1,199,999 is the last sample.
    const Case kCases[] = {
        {"first sample", 0, NAN},
        {"last sample of the first piece", (piece - at) / 4 - 1, INFINITY},
        {"first sample of the second piece", (piece - at) / 4, NAN},
        {"last sample", 2 * frames - 1, -INFINITY},
    };
    for (const auto& c : kCases) {
        TempDir bin;
        Bytes output = audio;
        std::memcpy(output.data() + at + c.sample * 4, &c.value, 4);
        const std::string written = bin.file("written.wav", output);
        ChainBench bench(stand_in(bin.path / "helper", "cp '" + written + "' \"$2/output.wav\""));
        {
            const std::lock_guard held(bench.catalog.cache->lock);
            bench.catalog.cache->list = *list;
        }
        auto result = bench.render(one_slot_chain(gain), audio);
        ASSERT_FALSE(result.ok()) << c.name;
        // Any NaN or infinity is refused as INVALID_AUDIO, and the job folder is still removed.
        EXPECT_EQ(result.error(), vst3_chain::fail(vst3_chain::INVALID_AUDIO)) << c.name;
        EXPECT_EQ(bench.platform->job_folders(), 0u) << c.name;
    }
}

}  // namespace
