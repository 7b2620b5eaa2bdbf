// Render audio: rounding of each value, the header and peak limit as a reader sees them, threads,
// cancellation, and encoding over an earlier render audio.
#include "processing/codec/render_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "render_fixtures.h"

namespace {

using namespace varelune;

// One static flag that is never set, shared by every call that must run to the end;
// encode_render_audio takes the flag by reference, so it has to outlive the call.
processing::core::CancelFlag& no_cancel() {
    static processing::core::CancelFlag flag{false};
    return flag;
}

// render_value scales by 2^23 (8,388,608) and rounds. 0.5 gives exactly 4,194,304. 1.0 would give
// 8,388,608, one past the 24-bit top, so it clamps to 8,388,607. -1.0 fits exactly at -8,388,608,
// and -2.0 clamps there.
TEST(RenderAudio, ValuesRoundHalfAwayFromZeroAndClamp) {
    using processing::codec::render_value;
    // 2^-24 times 2^23 is exactly 0.5, a tie: rounding away from zero gives 1 and -1 where
    // round-half-to-even would give 0.
    const float half_step = std::ldexp(1.0f, -24);
    EXPECT_EQ(render_value(0.5f, 1.0f), 4'194'304);
    EXPECT_EQ(render_value(half_step, 1.0f), 1);
    EXPECT_EQ(render_value(-half_step, 1.0f), -1);
    EXPECT_EQ(render_value(1.0f, 1.0f), 8'388'607);
    EXPECT_EQ(render_value(-1.0f, 1.0f), -8'388'608);
    EXPECT_EQ(render_value(-2.0f, 1.0f), -8'388'608);

    // The same value as rounding with the library and clamping, over a spread of every float
    // (halves, the range edges, infinities and NaN among them) at the gains a render uses.
    const auto reference = [](float x, float gain) {
        const float scaled = std::round(x * gain * 8'388'608.0f);
        // Written as a negated >= so that NaN, which fails every comparison, also lands on the
        // minimum along with -infinity.
        if (!(scaled >= -8'388'608.0f)) return std::int32_t{-8'388'608};
        if (scaled > 8'388'607.0f) return std::int32_t{8'388'607};
        return static_cast<std::int32_t>(scaled);
    };
    // Values at the edges of the range, where rounding and the clamp meet, plus signed zeros and
    // non-finite values.
    std::vector<float> values = {0.0f, -0.0f, 8'388'607.5f / 8'388'608.0f, -1.0f - std::ldexp(1.0f, -24),
                                 std::nextafter(8'388'607.5f, 0.0f) / 8'388'608.0f, NAN, INFINITY, -INFINITY};
    // A step of 65,521 over all 2^32 bit patterns yields about 65,500 floats, touching every sign
    // and exponent, subnormals and NaN payloads.
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65'521) {
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
    }
    for (int k = -600; k <= 600; ++k) {  // around every half step near zero and near full scale
        values.push_back(static_cast<float>(k) * 0.5f / 8'388'608.0f);
        values.push_back((8'388'608.0f + static_cast<float>(k) * 0.5f) / 8'388'608.0f);
        values.push_back(-(8'388'608.0f + static_cast<float>(k) * 0.5f) / 8'388'608.0f);
    }
    // 0.999 / 1.2 is the gain the header test expects when a render peaks at 1.2.
    for (const float gain : {1.0f, 0.999f / 1.2f, 0.5f}) {
        for (const float x : values) {
            ASSERT_EQ(render_value(x, gain), reference(x, gain)) << x << " at gain " << gain;
        }
    }
}

TEST(RenderAudio, HeaderPeakLimitAndLibsndfileReadBack) {
    struct Case {
        std::uint16_t channels;
        float peak;
        float gain;
    };
    for (const Case c : {Case{1, 0.999f, 1.0f}, Case{2, 1.2f, 0.999f / 1.2f}, Case{2, 0.25f, 1.0f}}) {
        // -c.peak is the largest magnitude in each buffer, so the buffer's peak is exactly c.peak.
        std::vector<float> samples = {0.0f, 0.5f * c.peak, -c.peak, 0.125f, 0.25f, -0.0625f};
        auto encoded = processing::codec::encode_render_audio(samples, c.channels, 48000, no_cancel());
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(encoded->gain, c.gain);
        const auto& b = encoded->bytes;
        // A 68-byte extensible header plus 3 bytes per 24-bit sample; 6 samples give 18 bytes,
        // which is even, so there is no pad byte.
        ASSERT_EQ(b.size(), 68 + samples.size() * 3);
        // Little-endian reads built from single bytes, so they do not depend on the host's byte
        // order.
        const auto u16 = [&](std::size_t at) { return b[at] | b[at + 1] << 8; };
        const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
        EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
        // The RIFF size excludes the 8-byte "RIFF" tag and size field.
        EXPECT_EQ(u32(4), b.size() - 8);
        EXPECT_EQ(u32(16), 40u);
        EXPECT_EQ(u16(20), 0xFFFE);
        EXPECT_EQ(u16(22), c.channels);
        // Byte rate is rate × channels × 3, e.g. 48,000 × 2 × 3 = 288,000.
        EXPECT_EQ(u32(28), 48000u * c.channels * 3);
        EXPECT_EQ(u16(34), 24);
        EXPECT_EQ(u16(38), 24);
        EXPECT_EQ(u32(40), c.channels == 1 ? 0x1u : 0x3u);
        EXPECT_EQ(u16(44), 1);  // integer PCM sub-format
        // The data tag sits at 60 and its size at 64, so samples begin at 68.
        EXPECT_EQ(std::memcmp(b.data() + 60, "data", 4), 0);

        // The read-back values must equal render_value at the gain the encoder reported, sample by
        // sample.
        const auto read = test::read_int_wav(b);
        EXPECT_EQ(read.info.channels, c.channels);
        EXPECT_EQ(read.info.samplerate, 48000);
        ASSERT_EQ(read.values.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(read.values[i], processing::codec::render_value(samples[i], c.gain)) << i;
    }
    // The 1.2 case's gain is about -1.592 dB.
    EXPECT_NEAR(20.0 * std::log10(static_cast<double>(0.999f / 1.2f)), -1.592, 0.001);
}

// With amplitude 1.3 the gain is limited. 100,001 mono samples give 300,003 data bytes plus one
// pad byte.
TEST(RenderAudio, PiecesOnThreadsWriteTheSameBytes) {
    std::vector<float> samples(100'001);  // odd: the data chunk gets its pad byte
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 1.3f * std::sin(0.001f * static_cast<float>(i));
    const auto serial = processing::codec::encode_render_audio(samples, 1, 44100, no_cancel());
    // Starts one jthread per piece, from the last piece to the first. The jthreads join when pool
    // is destroyed, so every piece has finished before the encoder continues.
    const processing::core::Parallel threaded = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        std::vector<std::jthread> pool;
        for (std::size_t k = count; k-- > 0;) pool.emplace_back([&piece, k] { piece(k); });
    };
    const auto parallel = processing::codec::encode_render_audio(samples, 1, 44100, no_cancel(), threaded);
    ASSERT_TRUE(serial.ok());
    ASSERT_TRUE(parallel.ok());
    EXPECT_EQ(serial->bytes.size(), 68u + 300'003u + 1u);
    // Equal bytes show the result does not depend on how pieces are scheduled.
    EXPECT_EQ(serial->bytes, parallel->bytes);
    const auto read = test::read_int_wav(serial->bytes);
    ASSERT_EQ(read.values.size(), samples.size());
    // 0.001 × 1571 ≈ π/2, so this is the sine's crest, the sample the limit scales hardest.
    EXPECT_EQ(read.values[1571], processing::codec::render_value(samples[1571], serial->gain));
}

// A flag already set before the call makes the encode fail with Cancelled rather than return
// bytes.
TEST(RenderAudio, CancelledWhileEncoding) {
    processing::core::CancelFlag cancelled{true};
    auto encoded = processing::codec::encode_render_audio(std::vector<float>(10, 0.0f), 1, 8000, cancelled);
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().code, ErrorCode::Cancelled);
}

using processing::codec::ENCODE_CANCEL_STRIDE;

// The data bytes of stride k of a render audio.
std::vector<std::uint8_t> stride_of(const std::vector<std::uint8_t>& bytes, std::size_t k, std::size_t samples) {
    // Stride k covers samples [k·S, min((k+1)·S, samples)), 3 bytes each, after the 68-byte
    // header. With 5S+7 samples, stride 5 is 21 bytes.
    const std::size_t first = 68 + k * ENCODE_CANCEL_STRIDE * 3;
    const std::size_t last = 68 + std::min((k + 1) * ENCODE_CANCEL_STRIDE, samples) * 3;
    return {bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Encoded over an earlier render audio with the strides that may differ named: those are encoded
// again, the others taken from the earlier bytes, and the peak limit found from the strides' peaks.
TEST(RenderAudio, OverAnEarlierRenderOnlyTheNamedStridesAreEncodedAgain) {
    // Six strides, the last holding only 7 samples, hence the six-entry flag and peak vectors. An
    // amplitude of 0.5 keeps the earlier gain at 1.
    const std::size_t samples = 5 * ENCODE_CANCEL_STRIDE + 7;
    std::vector<float> was(samples);
    for (std::size_t i = 0; i < samples; ++i) was[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    const auto before = processing::codec::encode_render_audio(was, 1, 44100, no_cancel());
    ASSERT_TRUE(before.ok());

    // may_differ flags the strides to re-encode. whole says every stride was encoded again.
    // changed lists the strides whose bytes actually differ, and is empty when whole is true.
    struct Case {
        const char* name;
        std::vector<std::size_t> touched;  // samples changed
        float value;                       // what they become
        std::vector<std::uint8_t> may_differ;
        bool whole;
        std::vector<std::size_t> changed;
    };
    const std::size_t S = ENCODE_CANCEL_STRIDE;
    const std::vector<Case> cases = {
        {"a change inside a named stride", {S + 3}, 0.25f, {0, 1, 0, 0, 0, 0}, false, {1}},
        {"a named stride that did not change", {}, 0.0f, {0, 1, 0, 1, 0, 0}, false, {}},
        {"the short last stride", {samples - 1}, -0.125f, {0, 0, 0, 0, 0, 1}, false, {5}},
        {"a new peak encodes every stride", {S + 3}, 1.5f, {0, 1, 0, 0, 0, 0}, true, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> now = was;
        for (const std::size_t i : c.touched) now[i] = c.value;
        std::vector<float> peaks(6, 0.0f);
        // A null flag pointer fills the peak of every stride, so the limit comes from the current
        // samples.
        processing::codec::find_stride_peaks(now, peaks, nullptr);
        processing::codec::EncodedBefore over;
        over.bytes = before->bytes;
        over.gain = before->gain;
        // Held as a pointer, so the case's vector must outlive the call.
        over.may_differ = &c.may_differ;
        over.stride_peaks = peaks;
        const auto encoded = processing::codec::encode_render_audio_over(now, 1, 44100, over, no_cancel());
        ASSERT_TRUE(encoded.ok());
        const auto fresh = processing::codec::encode_render_audio(now, 1, 44100, no_cancel());
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(encoded->whole, c.whole);
        EXPECT_EQ(encoded->changed, c.whole ? std::vector<std::size_t>{} : c.changed);
        // Whatever path was taken, the result must match a fresh encode of the same samples byte
        // for byte, gain included.
        EXPECT_EQ(encoded->audio.bytes, fresh->bytes);
        EXPECT_EQ(encoded->audio.gain, fresh->gain);
    }

    // A stride not named is not looked at: it keeps the earlier bytes even where its samples
    // differ, and the given peaks set the limit.
    std::vector<float> now = was;
    // 3·S is the first sample of stride 3; no stride is named, and the peaks come from the old
    // samples, so the change goes unseen.
    now[3 * S] = 0.75f;
    const std::vector<std::uint8_t> none(6, 0);
    std::vector<float> peaks(6, 0.0f);
    processing::codec::find_stride_peaks(was, peaks, nullptr);
    processing::codec::EncodedBefore over;
    over.bytes = before->bytes;
    over.gain = before->gain;
    over.may_differ = &none;
    over.stride_peaks = peaks;
    const auto kept = processing::codec::encode_render_audio_over(now, 1, 44100, over, no_cancel());
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(kept->whole);
    EXPECT_TRUE(kept->changed.empty());
    EXPECT_EQ(kept->audio.bytes, before->bytes);
    EXPECT_EQ(stride_of(kept->audio.bytes, 3, samples), stride_of(before->bytes, 3, samples));
}

// A peak is the largest absolute value in the stride: stride 0 holds 0.125 and -0.5, giving 0.5.
// With flags, only flagged entries are written, so the others keep their -1.
TEST(RenderAudio, StridePeaksOfTheFlaggedStridesOnly) {
    const std::size_t S = ENCODE_CANCEL_STRIDE;
    std::vector<float> samples(2 * S + 1, 0.125f);
    samples[5] = -0.5f;
    samples[S + 9] = 0.75f;
    samples[2 * S] = -1.25f;
    std::vector<float> all(3, -1.0f);
    processing::codec::find_stride_peaks(samples, all, nullptr);
    EXPECT_EQ(all, (std::vector<float>{0.5f, 0.75f, 1.25f}));
    std::vector<float> some(3, -1.0f);
    const std::vector<std::uint8_t> only{0, 1, 0};
    processing::codec::find_stride_peaks(samples, some, &only);
    EXPECT_EQ(some, (std::vector<float>{-1.0f, 0.75f, -1.0f}));
}

}  // namespace
