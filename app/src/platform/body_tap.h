#pragma once
// A command's early look at a large raw body while the transport is still receiving it: what the command would
// do with the whole body once it is there (write it to the file a helper reads) runs beside the
// transfer instead of after it. The command still checks the whole body when it has it, and
// uses what the tap did only when it covers exactly what that check accepted.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace varelune::platform {

class BodyTap {
public:
    virtual ~BodyTap() = default;
    // Once, before any byte arrives: the body's buffer, `length` bytes when whole. The tap keeps
    // `bytes` (and so the buffer) alive for as long as it reads from it.
    virtual void start(std::shared_ptr<const std::uint8_t> bytes, std::size_t length) = 0;
    // Bytes [0, filled) have arrived; `filled` only grows. Called on the transport's thread,
    // which serves every connection: it hands over and returns at once.
    virtual void arrived(std::size_t filled) = 0;
    // The whole body has arrived: returns once the tap has finished with the buffer and let go
    // of it, so the body may move on. May block; never on the transport's thread.
    virtual void finish() = 0;
};

}  // namespace varelune::platform
