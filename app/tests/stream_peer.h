#pragma once
// The helper's end of a live session's socket for tests: a socket pair whose one end is a
// session's connection and whose other end the test reads requests from and writes replies to.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/stream_socket.h"
#include "vst3/platform.h"
#include "vst3_stream/live_session.h"
#include "wait_until.h"

namespace stream_peer {

using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void put_f64(Bytes& out, double value) {
    std::uint8_t bytes[8];
    std::memcpy(bytes, &value, 8);
    out.insert(out.end(), bytes, bytes + 8);
}

inline std::uint32_t u32_at(const Bytes& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A reply frame: status, length, payload.
inline Bytes frame(std::uint32_t status, const Bytes& payload) {
    Bytes out;
    put_u32(out, status);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An audio endpoint packet: session id, frames, start, song seconds, then `sample_bytes` bytes
// of samples counting up.
inline Bytes packet(std::uint32_t id, std::uint32_t frames, double start, double song, std::size_t sample_bytes) {
    Bytes out;
    put_u32(out, id);
    put_u32(out, frames);
    put_f64(out, start);
    put_f64(out, song);
    for (std::size_t i = 0; i < sample_bytes; ++i) out.push_back(static_cast<std::uint8_t>(i * 3));
    return out;
}

struct Peer {
    std::shared_ptr<varelune::vst3_stream::LiveSession> session;
    int fd = -1;

    // Exchanges wait for the other side's answer as long as `timeout`: by default only a guard
    // against an answer that never comes.
    explicit Peer(std::chrono::milliseconds timeout = varelune::test::NEVER_LIMIT) {
        auto pair = varelune::shell::stream_socket::connected_pair(timeout).value();
        fd = pair.second;
        session = std::make_shared<varelune::vst3_stream::LiveSession>(std::move(pair.first), nullptr,
                                                                       varelune::vst3::JobFolder({}));
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }

    void send(const Bytes& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (put <= 0) return;
            done += static_cast<std::size_t>(put);
        }
    }
    // Exactly `size` bytes, or fewer when the session's end closed first.
    Bytes take(std::size_t size) const {
        Bytes bytes(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::recv(fd, bytes.data() + done, size - done, 0);
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }
    void close() {
        ::close(fd);
        fd = -1;
    }
};

}  // namespace stream_peer
