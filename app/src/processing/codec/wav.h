#pragma once
// RIFF/WAVE in memory: the header reader every decoder of recordings starts from, and the writer
// that renders, previews and tests use to build WAV bytes. No file access: callers hand over bytes.
//
// Writing, for a render:
//     auto out = codec::start({2, 48000, 24, codec::SampleKind::Integer, true}, frames);
//     if (!out.ok()) return std::move(out).error();
//     for (int32_t v : scaled) codec::append_int(*out, v, 24);
//     codec::finish(*out);   // pads an odd data chunk

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "error/app_error.h"

namespace varelune::processing::codec {

enum class SampleKind : std::uint8_t { Integer, Float };

// What the header says about the sample data. Nothing here has been checked against the bytes that
// follow: `channel_samples` is what the data chunk claims, the buffer may hold fewer.
struct Header {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    // Bits that carry the signal: the header's bits per sample, or the valid bits of the
    // extensible form.
    std::uint16_t bits_per_sample = 0;
    // Bytes each stored sample occupies (the container); at least bits_per_sample / 8.
    std::uint16_t container_bytes = 0;
    SampleKind kind = SampleKind::Integer;
    // Offset of the first data byte and the data chunk's declared length.
    std::size_t data_offset = 0;
    std::uint32_t data_bytes = 0;
    // Samples of all channels together that the data chunk declares.
    std::uint64_t channel_samples = 0;
};

// Reads the chunk list of a RIFF/WAVE buffer up to the "data" chunk. "fmt " must come before
// "data"; other chunks before "data" are skipped (word-aligned), anything after it is ignored.
// Accepts format tags 1 (integer PCM), 3 (IEEE float) and 0xFFFE with a PCM or float subformat,
// and a data length that is a whole number of samples and of frames. Channel count, rate and
// bit depth are reported, not judged, so that callers can word their own limits.
// Returns nothing for anything else: a missing or short chunk, an unknown encoding.
std::optional<Header> read_header(std::span<const std::uint8_t> bytes);

// The shape of a WAV to write. `extensible` selects the 68-byte WAVE_FORMAT_EXTENSIBLE header
// (channel mask 0x1 mono, 0x3 stereo); otherwise the canonical 44-byte header with tag 1 or 3.
struct Format {
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 44100;
    std::uint16_t bits = 16;  // 8, 16, 24 or 32 for integers, 32 for floats
    SampleKind kind = SampleKind::Integer;
    bool extensible = false;
};

// A buffer holding the header for `frames` frames, with room reserved for the data. Fails with
// "internal" (operation "processing") for an unsupported format or one that would not fit RIFF's
// 32-bit sizes.
AppResult<std::vector<std::uint8_t>> start(const Format& format, std::uint64_t frames);

// Appends one sample, little-endian, in `bits` / 8 bytes; 8-bit data is stored unsigned
// (value + 128), as WAV defines it. The value must already fit the bit depth.
void append_int(std::vector<std::uint8_t>& out, std::int32_t value, std::uint16_t bits);
void append_float(std::vector<std::uint8_t>& out, float value);

// Adds the pad byte a data chunk of odd length needs. Call once after the last sample.
void finish(std::vector<std::uint8_t>& out);

// Whole-buffer forms of the above for interleaved samples.
AppResult<std::vector<std::uint8_t>> encode_int(const Format& format, std::span<const std::int32_t> interleaved);
AppResult<std::vector<std::uint8_t>> encode_float(const Format& format, std::span<const float> interleaved);

}  // namespace varelune::processing::codec
