/*
 * Tests the WAV import path from end to end. codec::decode parses bytes into an asset with float
 * samples and an asset id. codec::decode_later keeps the bytes and builds the floats on first use
 * through samples_of. codec::check keeps no samples, and files::read_import reads a path before
 * decoding. Refusals are compared as whole AppError values, and each refusal case runs through
 * decode, check and decode_later so that all three must stop at the same check. A replacement
 * operator new counts every byte requested and the largest single request, so tests can bound what
 * a decode allocates and show that lazily made data is built once even when eight threads ask for
 * it at once.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "processing/codec/decode.h"
#include "files/import.h"
#include "models/ids.h"
#include "temp_dir.h"
#include "wav_fixtures.h"

using namespace varelune;
using namespace varelune::processing;
using namespace wav_fixtures;
namespace fs = std::filesystem;

// Every allocation of this program goes through here (malloc underneath, which GCC cannot see
// pairs with the free in the matching delete) so that a test can see the largest one a
// decode asks for.
namespace {
// Holds the largest single request seen. It is raised with a compare-exchange loop so that
// concurrent allocations never lower it, and tests reset it before the call they measure.
std::atomic<std::size_t> largest_allocation{0};
// Tests zero this just before the work they measure. Relaxed adds are enough because the total is
// read only after that work is joined.
std::atomic<std::size_t> allocated{0};  // bytes asked for in all, freed or not
}

void* operator new(std::size_t n) {
    allocated.fetch_add(n, std::memory_order_relaxed);
    std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads seen, so the loop ends once n is stored or another
    // thread has stored a value at least as large.
    while (n > seen && !largest_allocation.compare_exchange_weak(seen, n)) {
    }
    // A request for 0 bytes still takes one byte, so each new returns a distinct non-null pointer.
    // A failed malloc becomes std::bad_alloc, as operator new requires.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
// Both delete forms free the malloc'd block, and the sized form ignores its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A cancel flag that is never set, for calls that must run to completion.
const core::CancelFlag kNever{false};

// Every decoder refusal is an invalid-input error of the import_audio operation. Tests compare the
// whole error, so any change of wording here or in the decoder fails them.
AppError refusal(const char* message) { return AppError::invalid_input("import_audio", message); }

const AppError kNotRiff = refusal("This is not a supported RIFF/WAVE file. Use uncompressed PCM or 32-bit float WAV.");
const AppError kHeader = refusal("The WAV header is damaged or uses an unsupported encoding.");
const AppError kLayout = refusal("Use a mono or stereo WAV between 8 kHz and 96 kHz.");
const AppError kEncoding = refusal("Supported WAV encodings: 8/16/24/32-bit PCM or 32-bit float.");
const AppError kLength = refusal("Use a non-empty recording up to 10 minutes and 30 million channel samples.");
const AppError kTruncated = refusal("The WAV sample data is truncated or corrupt.");
const AppError kExtreme = refusal("The WAV contains invalid or extreme floating-point samples.");
// Cancellation has its own error code and reports the processing operation instead of
// import_audio.
const AppError kCancelled =
    AppError::make(ErrorCode::Cancelled, "processing", "Operation cancelled. The previous recording is preserved.");
// A path that cannot be opened is an I/O error rather than invalid input. The next two errors come
// from read_import's own checks of the file before and during reading.
const AppError kOpen = AppError::io("import_audio", "The selected file could not be opened. Check its location and read permissions.");
const AppError kNotRegular = refusal("Choose a regular WAV file no larger than 128 MiB.");
const AppError kRead = refusal("The file could not be read completely.");

// Decodes under a fixed file name so that the metadata checks can expect take.wav.
AppResult<state::AudioAsset> decode(const Bytes& bytes, const core::CancelFlag& cancel = kNever) {
    return codec::decode(bytes, "take.wav", cancel);
}

// Like decode, but the asset holds only bytes and metadata until codec::samples_of makes the
// floats.
AppResult<state::AudioAsset> decode_later(const Bytes& bytes) { return codec::decode_later(bytes, "take.wav"); }

// A sung-like test signal in -0.9..0.9 that every depth stores exactly after rounding to it.
std::vector<double> signal(int channels, int frames, int bits) {
    std::vector<double> v;
    // Quantises to a step of 2^(1 - bits), capped at 24 bits so the value also survives a float
    // exactly. For example, 16 bits gives 1/32768, and 32 bits uses 1/8388608 instead of a step a
    // float cannot hold.
    const double step = std::ldexp(1.0, 1 - std::min(bits, 24));
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Channel 0 is halved, so in stereo channel 1 is the louder one, which the mono checks
            // rely on.
            const double x = 0.9 * std::sin(0.05 * f + c) * (c == 0 ? 0.5 : 1.0);
            // For example, x = 0.3 at 16 bits rounds to 9830/32768.
            v.push_back(std::round(x / step) * step);
        }
    }
    return v;
}

// Returns the text after the last dash. With no dash, rfind gives npos, npos + 1 wraps to 0, and
// the whole string comes back.
std::string id_number_after(const std::string& id) { return id.substr(id.rfind('-') + 1); }

// Where eight threads asking at once, through `asset` and a copy of it, find what `made` gives,
// and the bytes they allocated between them.
template <typename Made>
std::pair<std::vector<const void*>, std::size_t> asked_at_once(const state::AudioAsset& asset, Made made) {
    // Half the threads go through this copy and half through the original, so a value made once
    // must be shared between copies, not owned by one object.
    const state::AudioAsset copy = asset;
    std::vector<const void*> seen(8, nullptr);
    // Zeroed just before the threads start, so the count covers their creation as well as whatever
    // made allocates.
    allocated = 0;
    {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            // Each thread writes only its own slot, and the joins below order those writes before
            // the results are read.
            threads.emplace_back([&, k] { seen[k] = made(k % 2 ? copy : asset); });
        }
        for (auto& t : threads) t.join();
    }
    return {seen, allocated.load()};
}

std::vector<double> mono_values(const state::AudioAsset& asset) {
    // Copied into a vector so that cases can compare it with whole expected vectors.
    const std::span<const double> mono = codec::mono_of(asset);
    return {mono.begin(), mono.end()};
}

}  // namespace

// Round-trips each depth, container and channel count that libsndfile writes, comparing every
// sample with what libsndfile reads back from the same bytes.
TEST(ImportDecode, EveryEncodingWrittenByLibsndfile) {
    struct Case {
        const char* name;
        int major, subtype, channels, rate;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {"u8 mono", SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 1, 8000, 8},
        {"u8 stereo", SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 2, 22050, 8},
        {"16 mono", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100, 16},
        {"16 stereo", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 2, 48000, 16},
        {"24 stereo", SF_FORMAT_WAV, SF_FORMAT_PCM_24, 2, 48000, 24},
        {"32 mono", SF_FORMAT_WAV, SF_FORMAT_PCM_32, 1, 96000, 32},
        {"float stereo", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 2, 44100, 32},
        {"extensible 16", SF_FORMAT_WAVEX, SF_FORMAT_PCM_16, 2, 32000, 16},
        {"extensible 24", SF_FORMAT_WAVEX, SF_FORMAT_PCM_24, 1, 48000, 24},
        {"extensible 32", SF_FORMAT_WAVEX, SF_FORMAT_PCM_32, 2, 8000, 32},
        {"extensible float", SF_FORMAT_WAVEX, SF_FORMAT_FLOAT, 1, 96000, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = 20'000;  // more than one cancel stride
        const Bytes bytes = sndfile_write(c.major, c.subtype, c.channels, c.rate, signal(c.channels, frames, c.bits));
        const SndRead expected = sndfile_read(bytes);
        auto asset = decode(bytes);
        ASSERT_TRUE(asset.ok()) << asset.error().message;
        const auto& m = asset->metadata;
        EXPECT_EQ(m.file_name, "take.wav");
        EXPECT_EQ(m.format, models::AudioFormat::Wav);
        EXPECT_EQ(m.channels, c.channels);
        EXPECT_EQ(m.sample_rate_hz, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(m.bit_depth, c.bits);
        EXPECT_DOUBLE_EQ(m.duration_seconds, static_cast<double>(frames) / c.rate);
        EXPECT_EQ(asset->bytes, bytes);
        ASSERT_EQ(asset->samples.size(), expected.samples.size());
        for (std::size_t i = 0; i < expected.samples.size(); ++i) {
            // Samples are stored as floats, and the double that libsndfile read must narrow to
            // exactly this float.
            ASSERT_EQ(asset->samples[i], static_cast<float>(expected.samples[i])) << i;
        }
        // The louder channel is the second one of the stereo signals.
        const std::vector<double> mono = mono_values(*asset);
        ASSERT_EQ(mono.size(), static_cast<std::size_t>(frames));
        // Index of the chosen channel within each interleaved frame: 0 for mono and 1 for stereo.
        const int loud = c.channels - 1;
        // Mono values keep libsndfile's doubles exactly, without passing through float.
        for (int f = 0; f < frames; ++f) ASSERT_EQ(mono[f], expected.samples[f * c.channels + loud]) << f;

        // Decoded later, the same recording with its floats made on first use.
        auto later = decode_later(bytes);
        ASSERT_TRUE(later.ok()) << later.error().message;
        // decode_later mints no asset id. Copying the eager id in lets the rest of the metadata be
        // compared whole.
        EXPECT_TRUE(later->metadata.asset_id.empty());
        later->metadata.asset_id = m.asset_id;
        EXPECT_EQ(later->metadata, m);
        EXPECT_EQ(later->bytes, bytes);
        // There are no floats until samples_of is called. They must then equal the eager decode's,
        // and the mono channel must be chosen the same way.
        EXPECT_TRUE(later->samples.empty());
        EXPECT_EQ(codec::samples_of(*later), asset->samples);
        EXPECT_EQ(mono_values(*later), mono);
    }
}

// Each case pins how raw stored values map onto the -1..1 range at the limits of one encoding.
TEST(ImportDecode, SampleValuesAtTheEdgesOfEachEncoding) {
    struct Case {
        const char* name;
        Bytes file;
        std::vector<double> values;
    };
    // The smallest denormal float must come through decoding unchanged rather than flushed to
    // zero.
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Worked values: 8-bit 128 is zero and 255 is 127/128. With 24 valid bits in a 32-bit
    // container the scale is 2^31, so 256 gives 2^-23. With 8 valid bits in a 16-bit container the
    // sample reads as signed 16-bit, so 256 gives 1/128. A 3-byte chunk is padded to 4 before the
    // data chunk is found.
    const Case cases[] = {
        {"8-bit is unsigned", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes{128, 0, 255})}),
         {0.0, -1.0, 0.9921875}},
        {"16-bit full scale", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", le16({-32768, 32767, 1}))}),
         {-1.0, 32767.0 / 32768, 1.0 / 32768}},
        {"24-bit sign", riff({chunk("fmt ", fmt(1, 1, 8000, 24)), chunk("data", le24({-8388608, 8388607, -1}))}),
         {-1.0, 8388607.0 / 8388608, -1.0 / 8388608}},
        {"32-bit keeps every bit in mono",
         riff({chunk("fmt ", fmt(1, 1, 8000, 32)), chunk("data", le32({std::numeric_limits<std::int32_t>::min(), 2147483647, 1}))}),
         {-1.0, 2147483647.0 / 2147483648.0, 1.0 / 2147483648.0}},
        {"float limits", riff({chunk("fmt ", fmt(3, 1, 8000, 32)), chunk("data", f32({16.0f, -16.0f, tiny}))}),
         {16.0, -16.0, static_cast<double>(tiny)}},
        {"24 valid bits in a 32-bit container",
         riff({chunk("fmt ", fmt_extensible(1, 8000, 32, 24, 1)), chunk("data", le32({-8388608 * 256, 256}))}),
         {-1.0, 1.0 / 8388608}},
        {"8 valid bits in a 16-bit container is signed",
         riff({chunk("fmt ", fmt_extensible(1, 8000, 16, 8, 1)), chunk("data", le16({-32768, 256}))}),
         {-1.0, 1.0 / 128}},
        {"odd chunk before data is word-aligned",
         riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("note", Bytes{'a', 'b', 'c'}), chunk("data", le16({16384}))}),
         {0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = decode(c.file);
        ASSERT_TRUE(asset.ok()) << asset.error().message;
        // Mono values are doubles, so the 32-bit case keeps 2147483647/2147483648, which the float
        // samples below hold only rounded.
        EXPECT_EQ(mono_values(*asset), c.values);
        ASSERT_EQ(asset->samples.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(asset->samples[i], static_cast<float>(c.values[i]));
    }
}

// In stereo the mono is one whole channel, not a mix: the louder one, or the second on a tie.
TEST(ImportDecode, PicksTheLoudestChannelLaterOnATie) {
    struct Case {
        const char* name;
        std::initializer_list<std::int16_t> frames;  // left, right, left, right, ...
        std::vector<double> mono;
    };
    // The opposite-phase case shows there is no mixing. A sum would cancel to zero, but the mono
    // holds -0.25 and -0.125, the second channel as stored.
    const Case cases[] = {
        {"equal energy", {1000, -1000, -2000, 2000}, {-1000.0 / 32768, 2000.0 / 32768}},
        {"opposite phase gives the second channel", {8192, -8192, 4096, -4096}, {-0.25, -0.125}},
        {"louder first", {3000, 1, 3000, 1}, {3000.0 / 32768, 3000.0 / 32768}},
        {"louder second", {1, 3000, 1, 3000}, {3000.0 / 32768, 3000.0 / 32768}},
        {"silence", {0, 0, 0, 0}, {0.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = riff({chunk("fmt ", fmt(1, 2, 8000, 16)), chunk("data", le16(c.frames))});
        auto asset = decode(file);
        ASSERT_TRUE(asset.ok());
        EXPECT_EQ(mono_values(*asset), c.mono);
        // Decoding later must pick the same channel.
        auto later = decode_later(file);
        ASSERT_TRUE(later.ok());
        EXPECT_EQ(mono_values(*later), c.mono);
    }
}

// Each file breaks one check and passes all the ones before it, so the expected error also fixes
// the order in which the decoder checks.
TEST(ImportDecode, RefusalsComeInTheOrderOfTheChecks) {
    const Bytes data16 = le16({1, 2});
    struct Case {
        const char* name;
        Bytes file;
        AppError error;
    };
    // Worked orders: three channels at 12 bits fail on layout before encoding, 96001 Hz with no
    // data fails on layout before length, and empty data at 12 bits fails on encoding before
    // length. A 1e30 float in a chunk claiming 400 bytes but holding 4 fails as extreme before
    // truncation. 30,000,001 bytes of 8-bit mono at 96 kHz last just over 312.5 s, so the sample
    // limit refuses them, while 4,800,001 bytes at 8 kHz last 600.000125 s.
    const Case cases[] = {
        {"11 bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, kNotRiff},
        {"RIFX", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, kNotRiff},
        {"not WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, kNotRiff},
        {"no fmt", riff({chunk("data", data16)}), kHeader},
        {"fmt after data", riff({chunk("data", data16), chunk("fmt ", fmt(1, 1, 8000, 16))}), kHeader},
        {"ADPCM", riff({chunk("fmt ", fmt(2, 1, 8000, 4)), chunk("data", data16)}), kHeader},
        {"chunk size past the end", riff({chunk("LIST", Bytes{1, 2}, 1 << 30), chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", data16)}), kHeader},
        {"half a frame", riff({chunk("fmt ", fmt(1, 2, 8000, 16)), chunk("data", le16({1, 2, 3}))}), kHeader},
        {"no channels", riff({chunk("fmt ", fmt(1, 0, 8000, 16)), chunk("data", data16)}), kLayout},
        {"three channels of an unsupported depth", riff({chunk("fmt ", fmt(1, 3, 8000, 12)), chunk("data", Bytes(6, 0))}), kLayout},
        {"65535 channels", riff({chunk("fmt ", fmt(1, 65535, 8000, 8)), chunk("data", Bytes{})}), kLayout},
        {"7999 Hz", riff({chunk("fmt ", fmt(1, 1, 7999, 16)), chunk("data", data16)}), kLayout},
        {"96001 Hz with no data", riff({chunk("fmt ", fmt(1, 1, 96001, 16)), chunk("data", Bytes{})}), kLayout},
        {"rate 0", riff({chunk("fmt ", fmt(1, 1, 0, 16)), chunk("data", data16)}), kLayout},
        {"rate 2^32-1", riff({chunk("fmt ", fmt(1, 1, 0xFFFFFFFF, 16)), chunk("data", data16)}), kLayout},
        {"12-bit", riff({chunk("fmt ", fmt(1, 1, 8000, 12)), chunk("data", data16)}), kEncoding},
        {"64-bit float", riff({chunk("fmt ", fmt(3, 1, 8000, 64)), chunk("data", Bytes(8, 0))}), kEncoding},
        {"16-bit float", riff({chunk("fmt ", fmt(3, 1, 8000, 16)), chunk("data", data16)}), kEncoding},
        {"20 valid bits", riff({chunk("fmt ", fmt_extensible(1, 8000, 24, 20, 1)), chunk("data", Bytes(3, 0))}), kEncoding},
        {"32 valid bits in 64", riff({chunk("fmt ", fmt_extensible(1, 8000, 64, 32, 1)), chunk("data", Bytes(8, 0))}), kEncoding},
        {"empty data of an unsupported depth", riff({chunk("fmt ", fmt(1, 1, 8000, 12)), chunk("data", Bytes{})}), kEncoding},
        {"empty data", riff({chunk("fmt ", fmt(1, 2, 48000, 24)), chunk("data", Bytes{})}), kLength},
        {"30,000,001 samples claimed", riff({chunk("fmt ", fmt(1, 1, 96000, 8)), chunk("data", Bytes{}, 30'000'001)}), kLength},
        {"600 s and one frame claimed", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes{}, 4'800'001)}), kLength},
        {"data shorter than claimed", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", data16, 2000)}), kTruncated},
        {"claims the limit, holds one sample", riff({chunk("fmt ", fmt(1, 2, 48000, 8)), chunk("data", Bytes{1}, 30'000'000, false)}), kTruncated},
        {"missing half a stride", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes(20'000, 128), 40'000)}), kTruncated},
        {"NaN", riff({chunk("fmt ", fmt(3, 1, 8000, 32)), chunk("data", f32({0.0f, std::nanf("")}))}), kExtreme},
        {"infinity", riff({chunk("fmt ", fmt(3, 2, 8000, 32)), chunk("data", f32({-std::numeric_limits<float>::infinity(), 0.0f}))}), kExtreme},
        {"16.5", riff({chunk("fmt ", fmt_extensible(1, 8000, 32, 32, 3)), chunk("data", f32({16.5f}))}), kExtreme},
        {"extreme value before the data runs out", riff({chunk("fmt ", fmt(3, 1, 8000, 32)), chunk("data", f32({1e30f}), 400)}), kExtreme},
    };
    // Decode, check and decode_later must each refuse with the very same error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.file);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        auto checked = codec::check(c.file, "refused.wav");
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), c.error);
        auto later = decode_later(c.file);
        ASSERT_FALSE(later.ok());
        EXPECT_EQ(later.error(), c.error);
    }

    // This file has a valid header, yet one byte over MAX_BYTES it is refused as not RIFF. A file
    // of exactly MAX_BYTES with the same kind of header gets kLength in ReadsLocalFiles, so here
    // the extra byte alone decides.
    Bytes one_byte_over = riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes(4, 128))});
    one_byte_over.resize(codec::MAX_BYTES + 1);
    auto r = codec::decode(std::move(one_byte_over), "big.wav", kNever);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNotRiff);
}

// Each file sits exactly on a limit and must still decode.
TEST(ImportDecode, LimitsAreInclusive) {
    struct Case {
        const char* name;
        int channels, rate;
        std::uint32_t samples;
        double duration;
    };
    // 30,000,000 stereo samples at 48 kHz are 15,000,000 frames, which is 312.5 s. 4,800,000 mono
    // samples at 8 kHz are exactly 600 s.
    const Case cases[] = {
        {"exactly 600 s", 1, 8000, 4'800'000, 600.0},
        {"exactly 30,000,000 samples", 2, 48000, 30'000'000, 312.5},
        {"8 kHz, 1000 samples", 1, 8000, 1000, 0.125},
        {"96 kHz", 1, 96000, 96, 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = riff({chunk("fmt ", fmt(1, static_cast<std::uint16_t>(c.channels), c.rate, 8)), chunk("data", Bytes{})});
        // Drops the empty data chunk's size field and writes the real count in its place. It then
        // appends that many bytes of 128, the 8-bit zero.
        file.resize(file.size() - 4);
        put_u32(file, c.samples);
        file.resize(file.size() + c.samples, 128);
        auto asset = codec::decode(std::move(file), "long.wav", kNever);
        ASSERT_TRUE(asset.ok()) << asset.error().message;
        EXPECT_EQ(asset->metadata.duration_seconds, c.duration);
        EXPECT_EQ(asset->samples.size(), c.samples);
        EXPECT_EQ(codec::mono_of(*asset).size(), c.samples / c.channels);
    }
}

// The header claims 120,000,000 bytes of stereo floats: 30,000,000 samples and 312.5 s, inside
// every limit. Only 8 bytes follow, so the refusal must come from truncation, with no allocation
// sized from the claim.
TEST(ImportDecode, MemoryFollowsTheBytesPresentNotTheHeader) {
    const Bytes file = riff({chunk("fmt ", fmt(3, 2, 48000, 32)), chunk("data", f32({0.5f, 0.5f}), 120'000'000, false)});
    largest_allocation = 0;
    auto r = decode(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kTruncated);
    // 4096 bytes is far below the claimed 120 MB, so buffers grow only with the bytes actually
    // present.
    EXPECT_LT(largest_allocation.load(), 4096u);
}

TEST(ImportDecode, TheMonoChannelIsMadeOnceOnFirstUseFromTheFilesOwnValues) {
    // 32-bit integers no float holds exactly, louder in the second channel.
    constexpr std::size_t frames = 100'000;
    Bytes data;
    std::vector<double> right;
    for (std::size_t f = 0; f < frames; ++f) {
        // The right channel holds large values whose 32 bits exceed a float's precision and the
        // left holds small ones. The right is therefore the louder, and its mono values show
        // whether the integers reached doubles intact.
        const auto r = static_cast<std::int32_t>(0x40000001u + static_cast<std::uint32_t>(f) * 2'654'435u);
        for (const std::int32_t v : {static_cast<std::int32_t>(f % 1000), r}) {
            for (int k = 0; k < 4; ++k) data.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
        }
        // The expected value is the integer divided by 2^31, which is exact in a double.
        right.push_back(std::ldexp(static_cast<double>(r), -31));
    }
    const Bytes file = riff({chunk("fmt ", fmt(1, 2, 48000, 32)), chunk("data", data)});

    allocated = 0;
    auto decoded = decode(file);
    // The bound is the file copy, plus the float samples, plus half the mono channel's size. A
    // mono channel built during decode would exceed it.
    const std::size_t by_decode = allocated.load();
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const state::AudioAsset& asset = *decoded;
    // The file's copy and the samples, and no room for the channel yet.
    EXPECT_LT(by_decode, file.size() + asset.samples.size() * sizeof(float) + frames * sizeof(double) / 2);

    // Asked for from several threads at once, through the asset and a copy of it: made once,
    // and every caller reads the same values.
    const auto [seen, made] = asked_at_once(asset, [](const state::AudioAsset& a) { return codec::mono_of(a).data(); });
    // Less than one and a half mono channels were allocated across all eight callers, so the
    // channel was built only once, and every caller got the same pointer.
    EXPECT_LT(made, frames * sizeof(double) * 3 / 2);
    for (const void* p : seen) EXPECT_EQ(p, seen[0]);
    // The values are the file's own integers scaled in double, not the rounded floats.
    EXPECT_EQ(mono_values(asset), right);
}

TEST(ImportDecode, FloatsDecodedLaterAreMadeOnceOnFirstUse) {
    // Stereo, so that decoding later weighs the channels; louder in the first.
    constexpr int frames = 200'000;
    std::vector<double> values = signal(2, frames, 24);
    // Swapping each pair makes the first channel the loud one, so the later path must weigh the
    // channels rather than default to the second.
    for (std::size_t i = 0; i < values.size(); i += 2) std::swap(values[i], values[i + 1]);
    const Bytes file = sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_24, 2, 48000, values);
    auto now = decode(file);
    ASSERT_TRUE(now.ok()) << now.error().message;

    allocated = 0;
    auto later = decode_later(file);
    // by_decode must stay under the file size plus half the float samples, which shows
    // decode_later built no floats yet.
    const std::size_t by_decode = allocated.load();
    ASSERT_TRUE(later.ok()) << later.error().message;
    const state::AudioAsset& asset = *later;
    // The file's copy, and no room for a float yet.
    EXPECT_LT(by_decode, file.size() + now->samples.size() * sizeof(float) / 2);

    // Asked for from several threads at once, through the asset and a copy of it: made once,
    // and every caller reads the values decoding gives at once.
    const auto [seen, made] =
        asked_at_once(asset, [](const state::AudioAsset& a) { return codec::samples_of(a).data(); });
    // Under one and a half sample buffers across eight callers means the floats were made only
    // once. All callers share that buffer, and it matches the eager decode.
    EXPECT_LT(made, now->samples.size() * sizeof(float) * 3 / 2);
    for (const void* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(codec::samples_of(asset), now->samples);
    EXPECT_EQ(mono_values(asset), mono_values(*now));
    // The mono record names channel 0, the louder one here.
    EXPECT_EQ(asset.mono->channel, 0u);
}

// Ids come from one counter shared with next_id, and neither the refused decode nor the cancelled
// one may consume a number.
TEST(ImportDecode, IdentifiersAreMintedOnlyOnSuccess) {
    const Bytes good = riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", le16({1, 2}))});
    const Bytes bad = riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes{})});
    core::CancelFlag cancelled{true};

    // The probe takes number k, so the first good decode must get k + 1 and the second k + 2, with
    // the bad and cancelled decodes in between taking none.
    const std::string before = models::next_id("probe");
    auto first = decode(good);
    EXPECT_FALSE(decode(bad).ok());
    // A flag already set before the call yields the cancelled error even for a good file.
    auto refused_by_cancel = decode(good, cancelled);
    ASSERT_FALSE(refused_by_cancel.ok());
    EXPECT_EQ(refused_by_cancel.error(), kCancelled);
    auto second = decode(good);
    ASSERT_TRUE(first.ok() && second.ok());
    // Asset ids begin with asset-.
    EXPECT_EQ(first->metadata.asset_id.rfind("asset-", 0), 0u);
    EXPECT_NE(first->metadata.asset_id, second->metadata.asset_id);
    EXPECT_EQ(std::stoull(id_number_after(first->metadata.asset_id)), std::stoull(id_number_after(before)) + 1);
    EXPECT_EQ(std::stoull(id_number_after(second->metadata.asset_id)), std::stoull(id_number_after(before)) + 2);
}

// read_import opens a path and hands its bytes to the decoder. file_name comes from the path as
// given, so a link keeps its own name rather than its target's.
TEST(ImportRun, ReadsLocalFiles) {
    TempDir dir;
    const Bytes wav = sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 8000, signal(1, 100, 16));
    const std::string plain = dir.file("lead.wav", wav);
    const std::string bin = dir.file("lead.bin", wav);
    // Bytes 0xFF and 0xFE are not valid UTF-8, and the expected name replaces each of them with
    // U+FFFD.
    const std::string odd_name = dir.file(std::string("take\xff\xfe.wav"), wav);
    fs::create_symlink(plain, dir.path / "link.wav");
    fs::create_directory(dir.path / "folder.wav");
    fs::create_symlink(dir.path / "missing.wav", dir.path / "dangling.wav");
    ::mkfifo((dir.path / "pipe.wav").c_str(), 0600);
    // Sparse files at the size limit: they pass the size checks and reach the decoder.
    const Bytes head = riff({chunk("fmt ", fmt(1, 1, 96000, 8)), chunk("data", Bytes{})});
    // at_limit expects kLength, from the empty data chunk in head. over_limit expects
    // read_import's own size refusal before any decoding.
    const std::string at_limit = dir.sparse("limit.wav", head, static_cast<off_t>(codec::MAX_BYTES));
    const std::string over_limit = dir.sparse("over.wav", head, static_cast<off_t>(codec::MAX_BYTES) + 1);

    struct Case {
        const char* name;
        std::string path;
        std::optional<AppError> error;
        std::string file_name;
    };
    // A missing file and a dangling link both fail to open. A folder, a FIFO, a device and an
    // oversized file get the not-regular refusal, and the FIFO case must return without blocking
    // on a writer.
    const Case cases[] = {
        {"plain", plain, std::nullopt, "lead.wav"},
        {"other extension", bin, std::nullopt, "lead.bin"},
        {"link to a WAV", (dir.path / "link.wav").string(), std::nullopt, "link.wav"},
        {"invalid UTF-8 name", odd_name, std::nullopt, "take\xEF\xBF\xBD\xEF\xBF\xBD.wav"},
        {"missing", (dir.path / "none.wav").string(), kOpen, ""},
        {"link to a missing file", (dir.path / "dangling.wav").string(), kOpen, ""},
        {"folder", (dir.path / "folder.wav").string(), kNotRegular, ""},
        {"FIFO, without waiting for a writer", (dir.path / "pipe.wav").string(), kNotRegular, ""},
        {"device", "/dev/zero", kNotRegular, ""},
        {"exactly 128 MiB reaches the decoder", at_limit, kLength, ""},
        {"one byte more", over_limit, kNotRegular, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // When an error is expected, the whole AppError must match. Otherwise the bytes read must
        // equal the WAV as written.
        auto r = files::read_import({c.path}, kNever);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
            EXPECT_EQ(r->metadata.file_name, c.file_name);
            EXPECT_EQ(r->bytes, wav);
        }
    }
}

TEST(ImportRun, UnreadableFilesAndCancellation) {
    TempDir dir;
    const Bytes wav = sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 8000, signal(1, 100, 16));
    const std::string path = dir.file("lead.wav", wav);
    // The flag is set before the call, so read_import returns the cancelled error instead of the
    // file.
    core::CancelFlag cancelled{true};
    auto r = files::read_import({path}, cancelled);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kCancelled);

    // A regular file whose reads fail: the process's own memory image answers EIO at offset 0.
    auto mem = files::read_import({"/proc/self/mem"}, kNever);
    ASSERT_FALSE(mem.ok());
    // Opening succeeds but reading fails, which read_import reports as an incomplete read rather
    // than an open failure.
    EXPECT_EQ(mem.error(), kRead);

    if (::geteuid() != 0) {  // permissions do not stop root
        ::chmod(path.c_str(), 0);
        auto denied = files::read_import({path}, kNever);
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error(), kOpen);
    }
}
