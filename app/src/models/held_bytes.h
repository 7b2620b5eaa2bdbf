#pragma once
// Bytes that never change, held by their owner and shared rather than copied: a state's stored
// recording or render, or a finished file mapped into memory. The bytes stay valid for as long as
// anyone keeps `owner`; a reply written from them costs no memory of its own.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace varelune::models {

struct HeldBytes {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;

    static HeldBytes of(std::shared_ptr<const std::vector<std::uint8_t>> vector) {
        if (!vector) return {};
        const std::span<const std::uint8_t> view(vector->data(), vector->size());
        return {view, std::move(vector)};
    }
    explicit operator bool() const { return owner != nullptr; }
};

}  // namespace varelune::models
