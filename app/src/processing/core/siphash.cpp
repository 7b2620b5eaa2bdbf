/*
 * Computes SipHash-1-3 incrementally. write gathers bytes into little-endian 64-bit words and
 * compresses each whole word with one round, while up to seven leftover bytes wait in tail_.
 * finish pads those with the length byte and finalizes on copies of the state, so a Hasher can
 * take more bytes after finish. Every typed writer funnels into the span overload, which is why
 * the result does not depend on how input is split.
 */
#include "processing/core/siphash.h"

#include <bit>

namespace varelune::processing::core {

namespace {

// One SipRound over the four state words; additions wrap modulo 2^64.
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

}  // namespace

// With k0 = k1 = 0 the initial state is the bare constants.
Hasher::Hasher()
    : v0_(0x736f6d6570736575ULL), v1_(0x646f72616e646f6dULL), v2_(0x6c7967656e657261ULL),
      v3_(0x7465646279746573ULL) {}

void Hasher::write(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    // Tops up a word that an earlier call left partly filled. At eight bytes it is compressed just
    // as an aligned word would be, so splits never change the hash.
    while (tail_len_ != 0 && i < bytes.size()) {
        tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_len_);
        if (++tail_len_ == 8) {
            v3_ ^= tail_;
            round(v0_, v1_, v2_, v3_);
            v0_ ^= tail_;
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t m = 0;
        // Builds the word from its highest byte down, which gives little-endian order on any host.
        for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + static_cast<std::size_t>(b)];
        v3_ ^= m;
        round(v0_, v1_, v2_, v3_);
        v0_ ^= m;
    }
    // At most seven bytes are left here, because the word loop took every full eight.
    for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_len_++);
}

void Hasher::write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void Hasher::write_u8(std::uint8_t value) { write(std::span(&value, 1)); }

void Hasher::write_u64(std::uint64_t value) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(std::span(le));
}

void Hasher::write_str(std::string_view text) {
    write(text);
    write_u8(0xff);
}

void Hasher::write_f64(double value) { write_u64(std::bit_cast<std::uint64_t>(value)); }

std::uint64_t Hasher::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // Only the low byte of the total length survives the shift by 56. For example, after 3 bytes
    // written, tail_ holds them and the top byte holds 3.
    const std::uint64_t last = tail_ | (length_ << 56);
    v3 ^= last;
    round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash(std::span<const std::uint8_t> bytes) {
    Hasher h;
    h.write(bytes);
    return h.finish();
}

std::uint64_t hash(std::string_view bytes) {
    Hasher h;
    h.write(bytes);
    return h.finish();
}

}  // namespace varelune::processing::core
