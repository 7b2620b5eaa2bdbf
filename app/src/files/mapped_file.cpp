/*
 * Maps a file read-only and ties the unmapping to a shared owner inside HeldBytes, so the bytes
 * stay valid as long as any copy of that owner lives.
 */
#include "files/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace varelune::files {

namespace {

struct Mapping {
    void* at;
    std::size_t size;
    Mapping(void* a, std::size_t s) : at(a), size(s) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(at, size); }
};

}  // namespace

std::optional<models::HeldBytes> map_read_only(int fd, std::size_t size) {
    if (size == 0) {
        // Refused before mmap, which takes no zero length; errno tells the caller why.
        errno = EINVAL;
        return std::nullopt;
    }
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return std::nullopt;
    std::shared_ptr<const Mapping> mapping;
    try {
        // If this allocation throws, the catch unmaps before rethrowing, so the mapping never
        // leaks.
        mapping = std::make_shared<const Mapping>(at, size);
    } catch (...) {
        ::munmap(at, size);
        throw;
    }
    return models::HeldBytes{{static_cast<const std::uint8_t*>(at), size}, std::move(mapping)};
}

}  // namespace varelune::files
