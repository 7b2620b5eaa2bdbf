// Mutated WAV files against the decoder: whatever the bytes, it answers with an asset that keeps
// its own invariants or with one of its refusals, never a crash or a read outside the buffer
// (run under VARELUNE_SANITIZE to see the latter); the check that keeps no samples gives the same
// answer. Seeded and bounded, so CI runs it in seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "processing/codec/decode.h"
#include "wav_fixtures.h"

using namespace varelune;
using namespace varelune::processing;
using namespace wav_fixtures;

namespace {

const std::set<std::string> kRefusals = {
    "This is not a supported RIFF/WAVE file. Use uncompressed PCM or 32-bit float WAV.",
    "The WAV header is damaged or uses an unsupported encoding.",
    "Use a mono or stereo WAV between 8 kHz and 96 kHz.",
    "Supported WAV encodings: 8/16/24/32-bit PCM or 32-bit float.",
    "Use a non-empty recording up to 10 minutes and 30 million channel samples.",
    "The WAV sample data is truncated or corrupt.",
    "The WAV contains invalid or extreme floating-point samples.",
    "The WAV does not contain complete audio frames.",
};

std::vector<Bytes> seeds() {
    std::vector<double> stereo, mono;
    for (int i = 0; i < 300; ++i) {
        mono.push_back(std::sin(i * 0.1) * 0.5);
        stereo.push_back(std::sin(i * 0.1) * 0.5);
        stereo.push_back(std::cos(i * 0.07) * 0.25);
    }
    std::vector<Bytes> out;
    for (int subtype : {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT}) {
        out.push_back(sndfile_write(SF_FORMAT_WAV, subtype, 2, 44100, stereo));
        out.push_back(sndfile_write(SF_FORMAT_WAVEX, subtype, 1, 48000, mono));
    }
    out.push_back(riff({chunk("LIST", Bytes{1, 2, 3}), chunk("fmt ", fmt_extensible(2, 8000, 32, 24, 1)),
                        chunk("data", le32({256, -256, 512, -512})), chunk("id3 ", Bytes(9, 1))}));
    out.push_back(riff({chunk("fmt ", fmt(3, 1, 96000, 32)), chunk("data", f32({16.0f, -16.0f, 0.0f}))}));
    return out;
}

// Header fields and chunk sizes are where a decoder is most easily misled; values that sit on
// or just past the limits are more telling than uniform noise.
const std::uint32_t kInteresting[] = {0,          1,          2,          3,          7999,      8000,
                                      96000,      96001,      65535,      65536,      0x7FFFFFFF, 0x80000000,
                                      0xFFFFFFFE, 0xFFFFFFFF, 30'000'000, 60'000'000, 120'000'000, 0xFFFE};

Bytes mutate(const std::vector<Bytes>& pool, std::mt19937_64& rng) {
    Bytes b = pool[rng() % pool.size()];
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !b.empty(); ++r) {
        // Most edits land in the first 80 bytes, where the chunk headers are.
        const std::size_t head = std::min<std::size_t>(b.size(), 80);
        const std::size_t at = rng() % 4 != 0 ? rng() % head : rng() % b.size();
        switch (rng() % 8) {
            case 0: b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: b[at] = static_cast<std::uint8_t>(rng()); break;
            case 2: {  // an interesting 16- or 32-bit value
                const std::uint32_t v = kInteresting[rng() % std::size(kInteresting)];
                const int width = rng() % 2 ? 4 : 2;
                for (int k = 0; k < width && at + k < b.size(); ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
                break;
            }
            case 3: b.resize(rng() % (b.size() + 1)); break;
            case 4: b.insert(b.begin() + static_cast<long>(at), 1 + rng() % 8, static_cast<std::uint8_t>(rng())); break;
            case 5: b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng() % 8))); break;
            case 6: {  // splice the tail of another seed
                const Bytes& other = pool[rng() % pool.size()];
                const std::size_t from = rng() % other.size();
                b.resize(at);
                b.insert(b.end(), other.begin() + static_cast<long>(from), other.end());
                break;
            }
            default: {  // float samples that are not finite or far too loud
                const float v = rng() % 2 ? std::nanf("") : (rng() % 2 ? 1e9f : -16.0001f);
                std::uint32_t u;
                std::memcpy(&u, &v, 4);
                const std::size_t pos = b.size() > 4 ? b.size() - 4 - rng() % std::min<std::size_t>(64, b.size() - 4) : 0;
                for (int k = 0; k < 4 && pos + k < b.size(); ++k) b[pos + k] = static_cast<std::uint8_t>(u >> (8 * k));
                break;
            }
        }
    }
    return b;
}

}  // namespace

TEST(ImportFuzz, MutatedFilesAreDecodedOrRefusedCleanly) {
    const std::vector<Bytes> pool = seeds();
    const char* env_seed = std::getenv("VARELUNE_FUZZ_SEED");
    const std::uint64_t seed = env_seed ? std::strtoull(env_seed, nullptr, 10) : 20260101;
    std::mt19937_64 rng(seed);
    const core::CancelFlag never{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t accepted = 0, runs = 0;
    for (; runs < 1'000'000 && std::chrono::steady_clock::now() < deadline; ++runs) {
        const Bytes input = mutate(pool, rng);
        auto r = codec::decode(input, "fuzz.wav", never);
        // The check that keeps no samples answers exactly as the decoder does.
        auto checked = codec::check(input, "fuzz.wav");
        ASSERT_EQ(checked.ok(), r.ok()) << "seed " << seed << " run " << runs;
        if (!r.ok()) {
            ASSERT_EQ(checked.error(), r.error()) << "seed " << seed << " run " << runs;
        } else {
            models::AudioMetadata expected = r->metadata;
            expected.asset_id.clear();
            ASSERT_EQ(*checked, expected) << "seed " << seed << " run " << runs;
        }
        if (!r.ok()) {
            ASSERT_EQ(r.error().code, ErrorCode::InvalidInput) << "seed " << seed << " run " << runs;
            ASSERT_EQ(r.error().operation, "import_audio");
            ASSERT_TRUE(kRefusals.count(r.error().message)) << r.error().message;
            continue;
        }
        ++accepted;
        const auto& m = r->metadata;
        ASSERT_TRUE(m.channels == 1 || m.channels == 2);
        ASSERT_GE(m.sample_rate_hz, 8000u);
        ASSERT_LE(m.sample_rate_hz, 96000u);
        ASSERT_TRUE(m.bit_depth == 8 || m.bit_depth == 16 || m.bit_depth == 24 || m.bit_depth == 32);
        const std::span<const double> mono = codec::mono_of(*r);
        ASSERT_EQ(r->samples.size(), mono.size() * m.channels);
        ASSERT_FALSE(mono.empty());
        ASSERT_DOUBLE_EQ(m.duration_seconds, static_cast<double>(mono.size()) / m.sample_rate_hz);
        ASSERT_LE(m.duration_seconds, 600.0);
        ASSERT_EQ(r->bytes, input);
        for (float s : r->samples) ASSERT_TRUE(std::fabs(s) <= 16.0f);
        for (double s : mono) ASSERT_TRUE(std::fabs(s) <= 16.0);
    }
    // The mutations must leave enough files intact for the accepting paths to be exercised too.
    EXPECT_GT(accepted, runs / 50) << "seed " << seed;
    RecordProperty("runs", static_cast<int>(runs));
    RecordProperty("accepted", static_cast<int>(accepted));
}
