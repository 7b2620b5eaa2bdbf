#pragma once
// SipHash-1-3 with an all-zero key: the 64-bit hash of every in-memory fingerprint. Stable across
// runs and platforms (little-endian message words), so equal inputs always give equal keys.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varelune::processing::core {

// Incremental form: bytes may arrive in any split and give the same hash as one call.
class Hasher {
public:
    Hasher();

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view bytes);
    void write_u8(std::uint8_t value);
    void write_u64(std::uint64_t value);  // eight little-endian bytes
    // A text followed by 0xff, so that ("ab", "c") and ("a", "bc") hash differently.
    void write_str(std::string_view text);
    // The bit pattern of a 64-bit float, so -0.0 and 0.0 (and NaN payloads) stay apart.
    void write_f64(double value);

    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // bytes not yet forming a whole word, little-endian
    std::size_t tail_len_ = 0;
    std::uint64_t length_ = 0;  // total bytes written; its low byte enters the last word
};

std::uint64_t hash(std::span<const std::uint8_t> bytes);
std::uint64_t hash(std::string_view bytes);

}  // namespace varelune::processing::core
