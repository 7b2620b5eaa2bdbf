#pragma once
// Room for a recording-sized buffer, asked of the kernel in 2 MiB pages where it offers them.
// Each first touch of a fresh page costs a fault and a zero fill; with ordinary 4 KiB pages a
// buffer of a hundred megabytes takes tens of thousands of them, which on a virtual machine can
// cost more than the work that fills the buffer. Only where memory is mapped and the address
// chosen; the contents and the size are untouched.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace varelune::processing::core {

// Makes `buffer`'s capacity at least `count` elements; a new allocation of at least 4 MiB is
// advised to use huge pages before anything touches it.
template <class T>
void reserve_large(std::vector<T>& buffer, std::size_t count) {
    if (buffer.capacity() >= count) return;
    if (buffer.empty()) {
        // Nothing to keep: free the old storage first, so the new one is a fresh mapping.
        std::vector<T>().swap(buffer);
    }
    buffer.reserve(count);
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    const std::size_t bytes = count * sizeof(T);
    if (bytes < 2 * HUGE_PAGE) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
    // Advice only: where the kernel declines, the buffer simply keeps small pages.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace varelune::processing::core
