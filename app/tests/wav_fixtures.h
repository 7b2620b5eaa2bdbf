#pragma once
// WAV fixtures for tests: byte-level builders for hand-made chunk lists, and libsndfile as an
// independent writer and reader working in memory.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace wav_fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// One chunk: id, size (the body's unless given), body and the pad byte of an odd body.
inline Bytes chunk(const std::string& id, const Bytes& body, long size = -1, bool pad = true) {
    Bytes b(id.begin(), id.end());
    put_u32(b, size < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(size));
    b.insert(b.end(), body.begin(), body.end());
    if (pad && body.size() % 2 == 1) b.push_back(0);
    return b;
}

inline Bytes riff(std::initializer_list<Bytes> chunks) {
    Bytes b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
    const auto size = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &size, 4);
    return b;
}

// A plain 16-byte "fmt " body; block align and byte rate follow from the other fields.
inline Bytes fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    const std::uint16_t block = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    put_u16(b, tag);
    put_u16(b, channels);
    put_u32(b, rate);
    put_u32(b, rate * block);
    put_u16(b, block);
    put_u16(b, bits);
    return b;
}

// A 40-byte extensible body with a PCM (1) or float (3) subformat.
inline Bytes fmt_extensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t container_bits,
                            std::uint16_t valid_bits, std::uint16_t subformat) {
    Bytes b = fmt(0xFFFE, channels, rate, container_bits);
    put_u16(b, 22);
    put_u16(b, valid_bits);
    put_u32(b, channels == 1 ? 0x4u : 0x3u);
    put_u16(b, subformat);
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

inline Bytes le16(std::initializer_list<std::int16_t> v) {
    Bytes b;
    for (auto s : v) put_u16(b, static_cast<std::uint16_t>(s));
    return b;
}
inline Bytes le24(std::initializer_list<std::int32_t> v) {
    Bytes b;
    for (auto s : v)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * k)));
    return b;
}
inline Bytes le32(std::initializer_list<std::int32_t> v) {
    Bytes b;
    for (auto s : v) put_u32(b, static_cast<std::uint32_t>(s));
    return b;
}
inline Bytes f32(std::initializer_list<float> v) {
    Bytes b;
    for (float s : v) {
        std::uint32_t u;
        std::memcpy(&u, &s, 4);
        put_u32(b, u);
    }
    return b;
}

// libsndfile's virtual I/O over a growable byte vector.
struct Memory {
    Bytes data;
    sf_count_t pos = 0;
};

inline SF_VIRTUAL_IO memory_io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return static_cast<sf_count_t>(static_cast<Memory*>(u)->data.size()); };
    io.seek = [](sf_count_t off, int whence, void* u) -> sf_count_t {
        auto* m = static_cast<Memory*>(u);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<sf_count_t>(m->data.size());
        m->pos = base + off;
        return m->pos;
    };
    io.read = [](void* ptr, sf_count_t n, void* u) -> sf_count_t {
        auto* m = static_cast<Memory*>(u);
        const sf_count_t left = static_cast<sf_count_t>(m->data.size()) - m->pos;
        const sf_count_t k = std::max<sf_count_t>(0, std::min(n, left));
        if (k > 0) std::memcpy(ptr, m->data.data() + m->pos, static_cast<std::size_t>(k));
        m->pos += k;
        return k;
    };
    io.write = [](const void* ptr, sf_count_t n, void* u) -> sf_count_t {
        auto* m = static_cast<Memory*>(u);
        const auto end = static_cast<std::size_t>(m->pos + n);
        if (m->data.size() < end) m->data.resize(end);
        std::memcpy(m->data.data() + m->pos, ptr, static_cast<std::size_t>(n));
        m->pos += n;
        return n;
    };
    io.tell = [](void* u) -> sf_count_t { return static_cast<Memory*>(u)->pos; };
    return io;
}

// A WAV written by libsndfile. `major` is SF_FORMAT_WAV or SF_FORMAT_WAVEX, `subtype` one of
// SF_FORMAT_PCM_U8/PCM_16/PCM_24/PCM_32/FLOAT. Integer subtypes get exact values from
// `values` (full-scale int32, as sf_writef_int takes them); floats are written as given.
inline Bytes sndfile_write(int major, int subtype, int channels, int rate, const std::vector<double>& interleaved) {
    Memory m;
    SF_VIRTUAL_IO io = memory_io();
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = major | subtype;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &m);
    if (f == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    if (subtype == SF_FORMAT_FLOAT) {
        std::vector<float> v(interleaved.begin(), interleaved.end());
        sf_writef_float(f, v.data(), frames);
    } else {
        // Exact integer values: scale to the 32-bit range libsndfile's int calls use.
        std::vector<int> v;
        for (double d : interleaved) v.push_back(static_cast<int>(std::lround(std::clamp(d * 2147483648.0, -2147483648.0, 2147483647.0))));
        sf_writef_int(f, v.data(), frames);
    }
    sf_close(f);
    return m.data;
}

struct SndRead {
    SF_INFO info{};
    std::vector<double> samples;
};

// Reads WAV bytes with libsndfile; throws when libsndfile refuses them.
inline SndRead sndfile_read(const Bytes& bytes) {
    Memory m{bytes, 0};
    SF_VIRTUAL_IO io = memory_io();
    SndRead r;
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &r.info, &m);
    if (f == nullptr) throw std::runtime_error(sf_strerror(nullptr));
    r.samples.resize(static_cast<std::size_t>(r.info.frames * r.info.channels));
    sf_readf_double(f, r.samples.data(), r.info.frames);
    sf_close(f);
    return r;
}

}  // namespace wav_fixtures
