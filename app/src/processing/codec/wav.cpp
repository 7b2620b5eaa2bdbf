/*
 * Reads and writes RIFF/WAVE bytes in memory. read_header walks the chunk list from offset 12,
 * hands the first "fmt " body to read_fmt, and stops at "data", where it derives sample counts
 * from the container size that read_fmt set. On the write side, start emits a 44- or 68-byte
 * header and reserves room for the data, append_int or append_float add little-endian samples, and
 * finish adds the pad byte. encode_int runs that whole sequence over a buffer, and encode_float
 * does the same without finish.
 */
#include "processing/codec/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace varelune::processing::codec {

namespace {

constexpr std::uint16_t TAG_PCM = 1;
constexpr std::uint16_t TAG_FLOAT = 3;
constexpr std::uint16_t TAG_EXTENSIBLE = 0xFFFE;

// The fixed tail of the KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT GUIDs; the first two bytes hold the tag.
constexpr std::uint8_t SUBFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Little-endian reads with no bounds check: read_fmt checks the body's size before each offset it
// uses.
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Compares four bytes unchecked; read_header calls it only at offsets where the eight-byte chunk
// head, or the 12-byte RIFF head, is known to be present.
bool id_is(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}

// Fills the encoding fields of `h` from a "fmt " chunk body; false for anything unreadable.
bool read_fmt(std::span<const std::uint8_t> fmt, Header& h) {
    if (fmt.size() < 16) return false;
    const std::uint16_t tag = u16_at(fmt, 0);
    h.channels = u16_at(fmt, 2);
    h.sample_rate = u32_at(fmt, 4);
    // Bytes 8..13 (byte rate, block align) are derived values; the sample layout is computed
    // from the channel count and bit depth instead, so a wrong one cannot mislead the reader.
    const std::uint16_t bits = u16_at(fmt, 14);
    if (bits == 0) return false;
    // The container rounds up to whole bytes: 20 bits give 3 bytes, 12 bits give 2.
    h.container_bytes = static_cast<std::uint16_t>((bits + 7) / 8);
    h.bits_per_sample = bits;
    if (tag == TAG_PCM || tag == TAG_FLOAT) {
        h.kind = tag == TAG_PCM ? SampleKind::Integer : SampleKind::Float;
        return true;
    }
    if (tag != TAG_EXTENSIBLE) return false;
    // The extensible body is 16 bytes plus a 2-byte extension size plus 22 bytes, so it needs 40
    // bytes. Its container must be a whole number of bytes.
    if (fmt.size() < 40 || u16_at(fmt, 16) < 22 || bits % 8 != 0) return false;
    std::uint16_t valid = u16_at(fmt, 18);
    if (valid == 0) valid = bits;  // some writers leave it unset when every bit is valid
    if (valid > bits) return false;
    // Bytes 26 to 39 must match the shared GUID tail; only the first two GUID bytes, at offset 24,
    // select PCM or float.
    if (std::memcmp(fmt.data() + 26, SUBFORMAT_TAIL, sizeof SUBFORMAT_TAIL) != 0) return false;
    const std::uint16_t sub = u16_at(fmt, 24);
    if (sub == TAG_PCM) {
        h.kind = SampleKind::Integer;
    } else if (sub == TAG_FLOAT && valid == bits) {
        h.kind = SampleKind::Float;
    } else {
        return false;
    }
    // Only the signal bits are narrowed here; container_bytes keeps the stored width. For example,
    // 24 valid bits in a 32-bit container give bits_per_sample 24 and container_bytes 4.
    h.bits_per_sample = valid;
    return true;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_id(std::vector<std::uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

AppError unwritable() { return AppError::internal("processing"); }

}  // namespace

std::optional<Header> read_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || !id_is(bytes, 0, "RIFF") || !id_is(bytes, 8, "WAVE")) return std::nullopt;
    Header h;
    bool have_fmt = false;
    // 64-bit positions: a chunk size near 4 GiB must not wrap around to an earlier offset.
    std::uint64_t pos = 12;
    // Each chunk head needs eight bytes: a four-byte id and a four-byte length.
    while (pos + 8 <= bytes.size()) {
        const std::uint32_t len = u32_at(bytes, pos + 4);
        const std::uint64_t body = pos + 8;
        if (id_is(bytes, pos, "data")) {
            // "fmt " must come first, because container_bytes is still zero until then and is used
            // as a divisor below.
            if (!have_fmt) return std::nullopt;
            h.data_offset = static_cast<std::size_t>(body);
            h.data_bytes = len;
            // The data body itself need not be in the buffer. For example, len 12 with 3-byte
            // samples gives 4 samples, which is 2 frames for stereo.
            if (len % h.container_bytes != 0) return std::nullopt;
            h.channel_samples = len / h.container_bytes;
            // A header without channels is reported as such; there are no frames to check.
            if (h.channels != 0 && h.channel_samples % h.channels != 0) return std::nullopt;
            return h;
        }
        // Only the first "fmt " is read; any later one is skipped like any other chunk.
        if (id_is(bytes, pos, "fmt ") && !have_fmt) {
            if (body + len > bytes.size()) return std::nullopt;
            if (!read_fmt(bytes.subspan(static_cast<std::size_t>(body), len), h)) return std::nullopt;
            have_fmt = true;
        }
        // An odd length skips its pad byte: len 5 moves pos to body + 6.
        pos = body + len + (len & 1u);  // chunks are word-aligned
    }
    // The buffer ended without a "data" chunk.
    return std::nullopt;
}

AppResult<std::vector<std::uint8_t>> start(const Format& f, std::uint64_t frames) {
    const bool integer_ok = f.kind == SampleKind::Integer &&
                            (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
    const bool float_ok = f.kind == SampleKind::Float && f.bits == 32;
    if ((!integer_ok && !float_ok) || f.channels == 0 || f.sample_rate == 0) return unwritable();
    const std::uint32_t bytes_per_sample = f.bits / 8u;
    const std::uint64_t block = std::uint64_t{f.channels} * bytes_per_sample;
    const std::uint32_t header = f.extensible ? 68 : 44;
    // The header plus the padded data must fit a 32-bit size. Dividing by block before multiplying
    // keeps frames * block from overflowing.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - header;
    // Block align is a 16-bit field. A stereo 24-bit block is 6 bytes.
    if (block > std::numeric_limits<std::uint16_t>::max() || frames > limit / block) return unwritable();
    const std::uint64_t data = frames * block;
    const std::uint64_t padded = data + (data & 1u);
    if (padded > limit) return unwritable();

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(header + padded));
    const std::uint16_t tag = f.kind == SampleKind::Integer ? TAG_PCM : TAG_FLOAT;
    put_id(out, "RIFF");
    // The RIFF size counts everything after the "RIFF" id and its own size field, hence header -
    // 8.
    put_u32(out, static_cast<std::uint32_t>(header - 8 + padded));
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put_u32(out, f.extensible ? 40 : 16);
    put_u16(out, f.extensible ? TAG_EXTENSIBLE : tag);
    put_u16(out, f.channels);
    put_u32(out, f.sample_rate);
    // The byte rate is rate times block: 48000 × 6 = 288000 for stereo 24-bit.
    put_u32(out, static_cast<std::uint32_t>(f.sample_rate * block));
    put_u16(out, static_cast<std::uint16_t>(block));
    put_u16(out, f.bits);
    if (f.extensible) {
        put_u16(out, 22);
        put_u16(out, f.bits);
        // Sets the lowest `channels` bits, so 2 channels give 0x3. From 32 channels up, every bit
        // is set, since shifting 1u by 32 is undefined.
        const std::uint32_t mask = f.channels >= 32 ? 0xFFFFFFFFu : (1u << f.channels) - 1u;
        put_u32(out, mask);
        put_u16(out, tag);
        out.insert(out.end(), std::begin(SUBFORMAT_TAIL), std::end(SUBFORMAT_TAIL));
    }
    put_id(out, "data");
    // The data field holds the unpadded length; the pad byte is added later by finish.
    put_u32(out, static_cast<std::uint32_t>(data));
    return out;
}

void append_int(std::vector<std::uint8_t>& out, std::int32_t value, std::uint16_t bits) {
    if (bits == 8) {
        // 8-bit data is offset to unsigned: -128 becomes 0 and 127 becomes 255.
        out.push_back(static_cast<std::uint8_t>(value + 128));
        return;
    }
    const auto u = static_cast<std::uint32_t>(value);
    // Writes the low bits / 8 bytes of the two's-complement value: -1 at 24 bits gives FF FF FF.
    for (int shift = 0; shift < bits; shift += 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

void append_float(std::vector<std::uint8_t>& out, float value) { put_u32(out, std::bit_cast<std::uint32_t>(value)); }

void finish(std::vector<std::uint8_t>& out) {
    // The 44- and 68-byte headers are even, so the buffer's parity is the data's parity.
    if (out.size() % 2 != 0) out.push_back(0);
}

AppResult<std::vector<std::uint8_t>> encode_int(const Format& format, std::span<const std::int32_t> interleaved) {
    // The samples must form whole frames.
    if (format.kind != SampleKind::Integer || format.channels == 0 || interleaved.size() % format.channels != 0) {
        return unwritable();
    }
    auto out = start(format, interleaved.size() / format.channels);
    if (!out.ok()) return out;
    for (std::int32_t v : interleaved) append_int(*out, v, format.bits);
    finish(*out);
    return out;
}

AppResult<std::vector<std::uint8_t>> encode_float(const Format& format, std::span<const float> interleaved) {
    if (format.kind != SampleKind::Float || format.channels == 0 || interleaved.size() % format.channels != 0) {
        return unwritable();
    }
    auto out = start(format, interleaved.size() / format.channels);
    if (!out.ok()) return out;
    // Float samples are four bytes each, so the data length is always even and needs no pad byte.
    for (float v : interleaved) append_float(*out, v);
    return out;
}

}  // namespace varelune::processing::codec
