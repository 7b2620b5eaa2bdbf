/*
 * Provides Unix-domain stream sockets for vst3_stream: a listener bound to a filesystem path and a
 * connected socket pair. Each accepted or paired descriptor goes through prepare, which makes it
 * blocking with equal send and receive time-outs, so a stalled peer surfaces as EAGAIN and then as
 * a text error. SocketConnection writes a list of pieces as one gathered message and reads until
 * the buffer is full. Both wrapper classes own their descriptor and close it when destroyed, which
 * is also how failed set-up steps release it.
 */
#include "shell/stream_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace varelune::shell::stream_socket {

namespace {

using vst3_stream::PlatformResult;

std::string system_text(int error) { return std::strerror(error); }

class SocketConnection final : public vst3_stream::Connection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;
    ~SocketConnection() override { ::close(fd_); }

    // At most 8 non-empty pieces are accepted; empty ones are skipped and do not count.
    PlatformResult<bool> write(std::span<const std::span<const std::uint8_t>> pieces) override {
        std::array<iovec, 8> vectors{};
        std::size_t count = 0;
        for (const auto& piece : pieces) {
            if (piece.empty()) continue;
            if (count == vectors.size()) return std::string("too many pieces in one write");
            vectors[count++] = iovec{const_cast<std::uint8_t*>(piece.data()), piece.size()};
        }
        std::size_t first = 0;
        while (first < count) {
            msghdr message{};
            message.msg_iov = vectors.data() + first;
            message.msg_iovlen = count - first;
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
            // that would end the process.
            const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0) return failure(errno);
            // Steps past what went out: whole vectors, then into the one cut short.
            auto left = static_cast<std::size_t>(sent);
            while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
            // Example: pieces of 4 and 10 bytes with 7 sent leaves first at 1 and left at 3, so
            // the second vector now starts 3 bytes in with 7 bytes to go.
            if (first < count) {
                vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + left;
                vectors[first].iov_len -= left;
            }
        }
        return true;
    }

    // Returns true only once every byte of into has arrived; a short read is retried, not
    // reported.
    PlatformResult<bool> read(std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = ::recv(fd_, into.data() + done, into.size() - done, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return failure(errno);
            // recv returning 0 means the peer closed its end, so the buffer can never be filled.
            if (got == 0) return std::string("the vocal chain closed the connection");
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    void shut_down() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    static std::string failure(int error) {
        // SO_RCVTIMEO and SO_SNDTIMEO expiring make recv and sendmsg fail with EAGAIN or
        // EWOULDBLOCK, which this maps to the time-out text.
        if (error == EAGAIN || error == EWOULDBLOCK) return "the vocal chain did not answer within 3 seconds";
        return system_text(error);
    }

    int fd_;
};

// Blocking mode and both time-outs; the descriptor is closed on failure.
PlatformResult<std::unique_ptr<vst3_stream::Connection>> prepare(int fd, std::chrono::milliseconds timeout) {
    // The wrapper is created first so that any early return below destroys it and closes fd.
    auto connection = std::make_unique<SocketConnection>(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_text(errno);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    // Example: 2500 ms becomes 2500000 µs, giving 2 seconds and 500000 microseconds.
    const timeval limit{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return system_text(errno);
    }
    return std::unique_ptr<vst3_stream::Connection>(std::move(connection));
}

class SocketListener final : public vst3_stream::Listener {
public:
    explicit SocketListener(int fd) : fd_(fd) {}
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;
    ~SocketListener() override { ::close(fd_); }

    PlatformResult<std::unique_ptr<vst3_stream::Connection>> accept() override {
        while (true) {
            // The listening socket is non-blocking, so accept4 returns at once when no client is
            // waiting.
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) return prepare(fd, TIMEOUT);
            if (errno == EINTR) continue;
            // No pending client yields an empty pointer, not an error.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unique_ptr<vst3_stream::Connection>();
            return system_text(errno);
        }
    }

private:
    int fd_;
};

}  // namespace

PlatformResult<std::unique_ptr<vst3_stream::Listener>> listen(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path plus its terminating zero must fit in sun_path, hence the >= check.
    if (text.size() >= sizeof address.sun_path) return std::string("the socket path is too long");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return system_text(errno);
    // Owning the descriptor before bind means a failed bind or listen still closes it.
    auto listener = std::make_unique<SocketListener>(fd);
    // A backlog of 1 lets only one connection wait for accept at a time.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        return system_text(errno);
    }
    return std::unique_ptr<vst3_stream::Listener>(std::move(listener));
}

PlatformResult<std::pair<std::unique_ptr<vst3_stream::Connection>, int>> connected_pair(
    std::chrono::milliseconds timeout) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return system_text(errno);
    auto connection = prepare(fds[0], timeout);
    if (!connection.ok()) {
        ::close(fds[1]);
        return std::move(connection).error();
    }
    // The caller receives fds[1] as a plain descriptor and becomes responsible for closing it.
    return std::pair(std::move(connection).value(), fds[1]);
}

}  // namespace varelune::shell::stream_socket
