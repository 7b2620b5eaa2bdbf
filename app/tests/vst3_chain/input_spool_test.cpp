// vst3_chain_render's input written while its body arrives: the job's "input.wav" holds exactly
// the main audio however the body came in pieces, and a body that is cut off, refused or not a
// render request leaves no job folder behind.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "plugin_fixtures.h"
#include "vst3_chain/input_spool.h"
#include "wait_until.h"
#include "wav_fixtures.h"

namespace {

using namespace varelune;
using namespace plugin_fixtures;
using Bytes = std::vector<std::uint8_t>;

// A render body (chain text, then audio of `audio_bytes` bytes that differ from one position to
// the next, then `key_bytes` of key) as one shared buffer, the way the transport holds it.
std::shared_ptr<Bytes> render_body(std::size_t audio_bytes, std::size_t key_bytes = 0) {
    const std::string chain = R"({"pre":[]})";
    auto body = std::make_shared<Bytes>();
    wav_fixtures::put_u32(*body, static_cast<std::uint32_t>(chain.size()));
    body->insert(body->end(), chain.begin(), chain.end());
    wav_fixtures::put_u32(*body, static_cast<std::uint32_t>(audio_bytes));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < audio_bytes + key_bytes; ++i) {
        body->push_back(static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24));
    }
    return body;
}

constexpr std::size_t AUDIO_AT = 4 + 10 + 4;  // where render_body's audio starts

struct SpoolBench {
    TempDir dir;
    std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");

    // Feeds the whole body in pieces of the given sizes (the last one repeated), as reads bring it.
    std::unique_ptr<vst3_chain::InputSpool> fed(const std::shared_ptr<Bytes>& body, std::vector<std::size_t> pieces,
                                                std::size_t stop_at = SIZE_MAX) {
        auto spool = std::make_unique<vst3_chain::InputSpool>(platform);
        spool->start(std::shared_ptr<const std::uint8_t>(body, body->data()), body->size());
        std::size_t filled = 0;
        for (std::size_t i = 0; filled < std::min(stop_at, body->size()); ++i) {
            filled = std::min({filled + pieces[std::min(i, pieces.size() - 1)], body->size(), stop_at});
            spool->arrived(filled);
        }
        return spool;
    }
};

Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

TEST(InputSpool, TheInputHoldsExactlyTheAudioHoweverTheBodyArrives) {
    struct Case {
        const char* name;
        std::size_t audio;
        std::size_t key;
        std::vector<std::size_t> pieces;
    };
    const Case kCases[] = {
        {"in one piece", 3 << 20, 0, {1 << 30}},
        {"a byte, then the lengths split, then large pieces", (9 << 20) + 7, 0, {1, 5, 7, 4 << 20}},
        {"small odd pieces, with a key behind the audio", (1 << 20) + 3, 4097, {65'521}},
    };
    for (const auto& c : kCases) {
        SpoolBench bench;
        auto body = render_body(c.audio, c.key);
        auto spool = bench.fed(body, c.pieces);
        spool->finish();
        const std::span<const std::uint8_t> audio(body->data() + AUDIO_AT, c.audio);
        auto job = spool->take(audio);
        ASSERT_TRUE(job) << c.name;
        const Bytes input = file_bytes(job->path() / "input.wav");
        ASSERT_EQ(input.size(), c.audio) << c.name;
        EXPECT_TRUE(std::equal(input.begin(), input.end(), audio.begin())) << c.name;
        // Only the input: the key and the graph are the render's to write.
        EXPECT_EQ(std::distance(fs::directory_iterator(job->path()), fs::directory_iterator{}), 1) << c.name;
        job.reset();
        spool.reset();
        EXPECT_EQ(bench.platform->job_folders(), 0u) << c.name;
    }
}

TEST(InputSpool, ABodyCutOffRefusedOrNotARenderRequestLeavesNoFolder) {
    SpoolBench bench;
    auto body = render_body(4 << 20);
    const std::span<const std::uint8_t> audio(body->data() + AUDIO_AT, 4 << 20);

    // Cut off half way: the transport drops the spool while its writer waits for the rest.
    {
        auto spool = bench.fed(body, {1 << 20}, 2 << 20);
        ASSERT_TRUE(varelune::test::wait_until([&] { return bench.platform->job_folders() == 1; }));
    }
    EXPECT_EQ(bench.platform->job_folders(), 0u);

    // Whole, but the render refused it (nobody takes the folder).
    bench.fed(body, {1 << 20})->finish();
    EXPECT_EQ(bench.platform->job_folders(), 0u);

    // Whole, but asked for another range than the one it wrote: the render writes its own.
    {
        auto spool = bench.fed(body, {1 << 20});
        spool->finish();
        EXPECT_FALSE(spool->take(audio.subspan(1)));
        EXPECT_FALSE(spool->take(audio));  // it was removed, not kept for a second ask
    }
    EXPECT_EQ(bench.platform->job_folders(), 0u);

    // Frames that do not describe the body: audio longer than what follows, a chain text over
    // the limit. No folder is ever made for them.
    auto long_audio = render_body(4 << 20);
    long_audio->resize(long_audio->size() - 1);
    Bytes huge_n;
    wav_fixtures::put_u32(huge_n, 51'380'225);
    huge_n.resize(2 << 20, ' ');
    for (const auto& wrong : {long_audio, std::make_shared<Bytes>(huge_n)}) {
        auto spool = bench.fed(wrong, {1 << 20});
        spool->finish();
        EXPECT_FALSE(spool->take(std::span<const std::uint8_t>(wrong->data() + AUDIO_AT, 4 << 20)));
        EXPECT_EQ(bench.platform->job_folders(), 0u);
    }
}

}  // namespace
