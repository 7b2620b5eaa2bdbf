/*
 * Checks the WAV writer and header reader. encode_int and encode_float build plain or extensible
 * files, which are read back with libsndfile and checked for format code, channels, rate and exact
 * values; extensible header fields are also checked as raw bytes. start is shown refusing depths,
 * channel counts and sizes it cannot write. read_header is fed RIFF files assembled by the fixture
 * builders, first reporting what valid headers declare, then refusing malformed or unsupported
 * ones.
 */
#include <gtest/gtest.h>

#include "processing/codec/wav.h"
#include "wav_fixtures.h"

using namespace varelune;
using namespace varelune::processing;
using namespace wav_fixtures;

namespace {

// Pairs a writer format with the libsndfile format code the read-back must report.
struct WriterCase {
    const char* name;
    codec::Format format;
    int sndfile_format;
};

// Values every tested depth holds exactly.
const std::vector<double> kValues = {0.0, 0.5, -0.5, -1.0, 0.25, -0.25, 0.75, 0.125};

std::vector<std::int32_t> scaled(std::uint16_t bits) {
    std::vector<std::int32_t> v;
    // Scales by 2^(bits-1), e.g. 16 bits turns 0.5 into 16,384 and -1.0 into -32,768. 1.0 is
    // absent from kValues because it would not fit.
    for (double d : kValues) v.push_back(static_cast<std::int32_t>(d * std::ldexp(1.0, bits - 1)));
    return v;
}

}  // namespace

TEST(WavWriter, LibsndfileReadsEveryFormatBack) {
    const WriterCase cases[] = {
        {"u8 mono", {1, 8000, 8, codec::SampleKind::Integer, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"16 stereo", {2, 44100, 16, codec::SampleKind::Integer, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"24 stereo", {2, 48000, 24, codec::SampleKind::Integer, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"32 mono", {1, 96000, 32, codec::SampleKind::Integer, false}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"float stereo", {2, 22050, 32, codec::SampleKind::Float, false}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"24 extensible mono", {1, 48000, 24, codec::SampleKind::Integer, true}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"24 extensible stereo", {2, 44100, 24, codec::SampleKind::Integer, true}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"float extensible", {1, 16000, 32, codec::SampleKind::Float, true}, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Float formats get the values as floats; integer formats get them scaled to their depth.
        const auto out = c.format.kind == codec::SampleKind::Float
                             ? codec::encode_float(c.format, std::vector<float>(kValues.begin(), kValues.end()))
                             : codec::encode_int(c.format, scaled(c.format.bits));
        ASSERT_TRUE(out.ok());
        // 44 bytes of plain header or 68 extensible, plus the data, e.g. 24-bit: 8 × 3 = 24 bytes.
        // Every case has even data, so there is no pad.
        EXPECT_EQ(out->size(), (c.format.extensible ? 68u : 44u) + kValues.size() * c.format.bits / 8);
        const SndRead r = sndfile_read(*out);
        EXPECT_EQ(r.info.format, c.sndfile_format);
        EXPECT_EQ(r.info.channels, c.format.channels);
        EXPECT_EQ(r.info.samplerate, static_cast<int>(c.format.sample_rate));
        EXPECT_EQ(r.samples, kValues);
    }
}

TEST(WavWriter, ExtensibleHeaderCarriesMaskAndValidBits) {
    const auto stereo = codec::encode_int({2, 48000, 24, codec::SampleKind::Integer, true}, std::vector<std::int32_t>{1, -1});
    const auto mono = codec::encode_int({1, 48000, 24, codec::SampleKind::Integer, true}, std::vector<std::int32_t>{1});
    ASSERT_TRUE(stereo.ok() && mono.ok());
    auto u32 = [](const Bytes& b, std::size_t at) { std::uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
    auto u16 = [](const Bytes& b, std::size_t at) { std::uint16_t v; std::memcpy(&v, b.data() + at, 2); return v; };
    EXPECT_EQ(u16(*stereo, 20), 0xFFFE);
    EXPECT_EQ(u16(*stereo, 38), 24);           // valid bits
    EXPECT_EQ(u32(*stereo, 40), 0x3u);         // channel mask
    EXPECT_EQ(u32(*mono, 40), 0x1u);
    EXPECT_EQ(u16(*stereo, 44), 1);            // integer PCM subformat
    EXPECT_EQ(std::string(stereo->begin() + 60, stereo->begin() + 64), "data");
    EXPECT_EQ(u32(*stereo, 4), stereo->size() - 8);
}

TEST(WavWriter, OddDataIsPaddedAndRefusedFormatsFail) {
    // Three 8-bit samples give 3 data bytes: 44 + 3 + a pad byte = 48. libsndfile still counts 3
    // frames, so the pad is not read as audio.
    const auto odd = codec::encode_int({1, 8000, 8, codec::SampleKind::Integer, false}, std::vector<std::int32_t>{0, 1, 2});
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->size(), 48u);
    EXPECT_EQ(sndfile_read(*odd).info.frames, 3);
    // 12 bits is refused for writing even though read_header accepts it.
    EXPECT_FALSE(codec::start({1, 8000, 12, codec::SampleKind::Integer, false}, 1).ok());
    EXPECT_FALSE(codec::start({1, 8000, 64, codec::SampleKind::Float, false}, 1).ok());
    EXPECT_FALSE(codec::start({0, 8000, 16, codec::SampleKind::Integer, false}, 1).ok());
    EXPECT_FALSE(codec::start({2, 48000, 32, codec::SampleKind::Float, false}, 1ull << 30).ok());  // over 4 GiB
    // One sample cannot fill a two-channel frame.
    EXPECT_FALSE(codec::encode_int({2, 8000, 16, codec::SampleKind::Integer, false}, std::vector<std::int32_t>{1}).ok());
}

TEST(WavHeader, ReportsWhatTheHeaderSays) {
    struct Case {
        const char* name;
        Bytes file;
        std::uint16_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint16_t container;
        codec::SampleKind kind;
        std::size_t offset;
        // Counts samples over all channels together: four stereo values report 4, not 2 frames.
        std::uint64_t samples;
    };
    const Case cases[] = {
        {"plain 16", riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", le16({1, 2, 3, 4}))}),
         2, 44100, 16, 2, codec::SampleKind::Integer, 44, 4},
        {"chunks skipped with pad byte", riff({chunk("LIST", Bytes{1, 2, 3}), chunk("fmt ", fmt(3, 1, 8000, 32)),
                                                chunk("junk", Bytes(5, 9)), chunk("data", f32({0.5f}))}),
         1, 8000, 32, 4, codec::SampleKind::Float, 12 + 12 + 24 + 14 + 8, 1},
        {"extensible 24 in 32", riff({chunk("fmt ", fmt_extensible(1, 48000, 32, 24, 1)), chunk("data", le32({256}))}),
         1, 48000, 24, 4, codec::SampleKind::Integer, 68, 1},
        {"extensible float", riff({chunk("fmt ", fmt_extensible(2, 48000, 32, 32, 3)), chunk("data", f32({0, 0}))}),
         2, 48000, 32, 4, codec::SampleKind::Float, 68, 2},
        {"odd bits round up the container", riff({chunk("fmt ", fmt(1, 1, 8000, 12)), chunk("data", le16({1}))}),
         1, 8000, 12, 2, codec::SampleKind::Integer, 44, 1},
        {"channel count reported, not judged", riff({chunk("fmt ", fmt(1, 3, 8000, 8)), chunk("data", Bytes(3, 0))}),
         3, 8000, 8, 1, codec::SampleKind::Integer, 44, 3},
        {"data running past the end", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", le16({1}), 2000)}),
         1, 8000, 16, 2, codec::SampleKind::Integer, 44, 1000},
        {"chunks after data ignored", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", le16({1})), Bytes{1, 2, 3}}),
         1, 8000, 16, 2, codec::SampleKind::Integer, 44, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto h = codec::read_header(c.file);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->channels, c.channels);
        EXPECT_EQ(h->sample_rate, c.rate);
        EXPECT_EQ(h->bits_per_sample, c.bits);
        EXPECT_EQ(h->container_bytes, c.container);
        EXPECT_EQ(h->kind, c.kind);
        EXPECT_EQ(h->data_offset, c.offset);
        EXPECT_EQ(h->channel_samples, c.samples);
    }
}

TEST(WavHeader, RefusesBrokenHeaders) {
    // Byte 30 of the extensible fmt body lies inside the sub-format GUID, which starts at 24,
    // changing it away from the standard base GUID.
    Bytes bad_guid = fmt_extensible(1, 8000, 16, 16, 1);
    bad_guid[30] = 0x11;
    // Byte 16 is the extension size, which for the extensible layout is 22; 20 makes it too short.
    Bytes short_cb = fmt_extensible(1, 8000, 16, 16, 1);
    short_cb[16] = 20;
    const std::pair<const char*, Bytes> cases[] = {
        {"no chunks", riff({})},
        {"data before fmt", riff({chunk("data", le16({1})), chunk("fmt ", fmt(1, 1, 8000, 16))})},
        {"no data", riff({chunk("fmt ", fmt(1, 1, 8000, 16))})},
        {"fmt too short", riff({chunk("fmt ", Bytes(14, 1)), chunk("data", le16({1}))})},
        {"fmt past the end", riff({chunk("fmt ", fmt(1, 1, 8000, 16), 400)})},
        {"chunk size past the end hides data", riff({chunk("LIST", Bytes{1, 2}, 0x7FFFFFF0), chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", le16({1}))})},
        {"chunk size wraps 32 bits", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("LIST", Bytes{}, 0xFFFFFFF8), chunk("data", le16({1}))})},
        {"unknown tag", riff({chunk("fmt ", fmt(2, 1, 8000, 4)), chunk("data", le16({1}))})},
        {"zero bits", riff({chunk("fmt ", fmt(1, 1, 8000, 0)), chunk("data", le16({1}))})},
        {"partial sample", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes{1, 2, 3})})},
        {"partial frame", riff({chunk("fmt ", fmt(1, 2, 8000, 16)), chunk("data", le16({1, 2, 3}))})},
        {"extensible guid", riff({chunk("fmt ", bad_guid), chunk("data", le16({1}))})},
        {"extensible cb size", riff({chunk("fmt ", short_cb), chunk("data", le16({1}))})},
        {"extensible valid above container", riff({chunk("fmt ", fmt_extensible(1, 8000, 16, 24, 1)), chunk("data", le16({1}))})},
        {"extensible float with padding", riff({chunk("fmt ", fmt_extensible(1, 8000, 32, 24, 3)), chunk("data", le32({1}))})},
        {"extensible subformat", riff({chunk("fmt ", fmt_extensible(1, 8000, 16, 16, 2)), chunk("data", le16({1}))})},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(codec::read_header(file).has_value());
    }
}
