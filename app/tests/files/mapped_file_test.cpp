/*
 * Tests map_read_only. It maps a file read-only into held bytes that stay readable after the
 * descriptor is closed and the file removed, and it gives no value for a zero length or a closed
 * descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "files/mapped_file.h"
#include "temp_dir.h"

using namespace varelune;

namespace {

// Several pages and a part of one, each byte telling its place.
std::vector<std::uint8_t> mapped_fixture() {
    // 3 * 4096 + 123 bytes covers three full 4096-byte pages and part of a fourth, so the bytes
    // past the last page boundary are checked too.
    std::vector<std::uint8_t> bytes(3 * 4096 + 123);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

}  // namespace

TEST(MappedFile, TheBytesOutliveTheFileItsNameAndItsDescriptor) {
    TempDir dir;
    const auto bytes = mapped_fixture();
    const std::string path = dir.file("output.wav", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto mapped = files::map_read_only(fd, bytes.size());
    ::close(fd);
    std::filesystem::remove(path);
    ASSERT_TRUE(mapped.has_value());
    ASSERT_TRUE(*mapped);
    EXPECT_EQ(std::vector<std::uint8_t>(mapped->bytes.begin(), mapped->bytes.end()), bytes);
    // A copy of the held bytes keeps them when the first holder lets go.
    const models::HeldBytes kept = *mapped;
    mapped.reset();
    EXPECT_EQ(std::vector<std::uint8_t>(kept.bytes.begin(), kept.bytes.end()), bytes);
}

TEST(MappedFile, AnEmptyFileOrAClosedDescriptorMapsNothing) {
    TempDir dir;
    const std::string path = dir.file("empty.wav", {});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(files::map_read_only(fd, 0).has_value());
    ::close(fd);
    // The descriptor was closed just above, so the same number no longer refers to an open file.
    EXPECT_FALSE(files::map_read_only(fd, 4096).has_value());
}
