/*
 * Checks the hash three ways. It is compared against fixed reference values. Input split across
 * several Hasher::write calls must give the one-shot result. The typed writes must keep apart
 * inputs whose raw bytes would otherwise agree. Every input is written as hex text and turned into
 * bytes by from_hex.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processing/core/siphash.h"

using namespace varelune::processing;

namespace {

// Reads two hex digits at a time. A lone trailing digit is dropped because the loop needs i + 1 <
// size. std::stoi throws on a pair that is not hex.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Python's bytes hash with PYTHONHASHSEED=0 is this function for non-empty input (it returns 0
// for the empty text), printed as an unsigned 64-bit number.
struct Vector { const char* hex; std::uint64_t hash; };
// The lengths are 1, 3, 7, 8 and 9 bytes, which sit on both sides of SipHash's 8-byte word. There
// are also a 43-byte text, a 64-byte run, a 15-byte run and a 2-byte input.
const Vector kVectors[] = {
    {"61", 4644417185603328019ULL},
    {"616263", 13851880170939887858ULL},
    {"61626364656667", 7904145750247929094ULL},
    {"6162636465666768", 4574395652268504554ULL},
    {"616263646566676869", 17913969820989044453ULL},
    {"54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f67",
     10229494255719302430ULL},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
     "303132333435363738393a3b3c3d3e3f",
     8493894268803903686ULL},
    {"000102030405060708090a0b0c0d0e", 17514137373579004394ULL},
    {"c3a9", 17179775974360249536ULL},
};

}  // namespace

TEST(SipHash, MatchesReferenceVectors) {
    for (const auto& v : kVectors) {
        EXPECT_EQ(core::hash(from_hex(v.hex)), v.hash) << v.hex;
    }
}

// Uses the 64-byte vector so that splits land both inside and on word boundaries.
TEST(SipHash, IncrementalWritesMatchOneShotForEverySplit) {
    const auto bytes = from_hex(kVectors[6].hex);
    for (std::size_t a = 0; a <= bytes.size(); ++a) {
        // a takes every cut point from 0 to 64, and b takes every third point from a onward. Any
        // of the three pieces may be empty, for example a == b, or b == 64 at the last write.
        for (std::size_t b = a; b <= bytes.size(); b += 3) {
            core::Hasher h;
            std::span<const std::uint8_t> all(bytes);
            h.write(all.subspan(0, a));
            h.write(all.subspan(a, b - a));
            h.write(all.subspan(b));
            ASSERT_EQ(h.finish(), kVectors[6].hash) << a << " " << b;
        }
    }
}

TEST(SipHash, TypedWritesKeepFieldsApart) {
    auto text_pair = [](std::string_view x, std::string_view y) {
        core::Hasher h;
        h.write_str(x);
        h.write_str(y);
        return h.finish();
    };
    // Both pairs concatenate to the same three bytes. The hashes can differ only if write_str
    // marks where each text ends.
    EXPECT_NE(text_pair("ab", "c"), text_pair("a", "bc"));

    auto float_hash = [](double x) {
        core::Hasher h;
        h.write_f64(x);
        return h.finish();
    };
    // 0.0 and -0.0 compare equal as doubles but differ in their sign bit. This expects write_f64
    // to hash the bits, not the value.
    EXPECT_NE(float_hash(0.0), float_hash(-0.0));
    // A float enters as its eight little-endian bytes.
    EXPECT_EQ(float_hash(1.0), core::hash(from_hex("000000000000f03f")));
}
