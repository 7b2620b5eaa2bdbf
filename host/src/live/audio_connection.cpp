/*
 * Connects to the session's Unix-domain socket and moves raw bytes over it. read and write loop
 * until the whole size has gone through. reply frames a payload behind a two-word header in native
 * byte order, which the static assertion pins to little-endian. shutdown() lets another thread end
 * a blocked read.
 */
#include "live/audio_connection.h"

#include "job/host_error.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varelune::host::live {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stream.sock frames are little-endian");

AudioConnection::AudioConnection(const std::string& socketPath, const std::string& connectFailure) {
    // Close-on-exec: a plug-in that starts a process must not keep the session's socket open.
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw job::HostError("Could not create the audio connection.");
    sockaddr_un address{};
    // Both limits are checked and the address is zero-filled, so the copied path always ends with
    // a NUL inside sun_path.
    if (socketPath.size() > kMaxSocketPath || socketPath.size() >= sizeof address.sun_path) {
        ::close(socket_);
        throw job::HostError("Audio socket path is too long.");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw job::HostError(connectFailure);
    }
}

AudioConnection::~AudioConnection() {
    if (socket_ >= 0) ::close(socket_);
}

bool AudioConnection::read(void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(socket_, bytes, size, 0);
        if (got < 0 && errno == EINTR) continue;
        // recv returning zero means the peer closed; that, like any error other than EINTR, ends
        // the read with false.
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool AudioConnection::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL: a client that went away is a failed write, not a SIGPIPE ending the helper.
        const ssize_t sent = ::send(socket_, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool AudioConnection::reply(const void* payload, std::uint32_t length, std::uint32_t status) {
    // Status comes first, then the payload's length; a zero length sends the header alone.
    const std::uint32_t header[2] = {status, length};
    if (!write(header, sizeof header)) return false;
    return length == 0 || write(payload, length);
}

void AudioConnection::shutdown() { ::shutdown(socket_, SHUT_RDWR); }

}  // namespace varelune::host::live
