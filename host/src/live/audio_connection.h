#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varelune::host::live {

// The helper's end of "stream.sock": a connected Unix-domain stream socket. Frames are
// little-endian, which is the native order of every machine this helper runs on.
class AudioConnection {
public:
    // Connects to the socket; raises "Could not create the audio connection.", "Audio socket path is
    // too long." (104 bytes or more) or the given connect failure.
    AudioConnection(const std::string& socketPath, const std::string& connectFailure);
    ~AudioConnection();
    AudioConnection(const AudioConnection&) = delete;
    AudioConnection& operator=(const AudioConnection&) = delete;

    // False at the end of the stream or on an error before size bytes arrived.
    bool read(void* data, std::size_t size);
    // The 8-byte reply header (status, length) and the payload, each written completely; false at
    // the first failed write, and nothing more is written.
    bool reply(const void* payload, std::uint32_t length, std::uint32_t status);
    // Ends the connection in both directions; a blocked read on another thread returns.
    void shutdown();

private:
    bool write(const void* data, std::size_t size);
    int socket_ = -1;
};

// The longest socket path the helper accepts, in bytes; the limit is the smallest address size in
// use among the platforms the caller runs on.
inline constexpr std::size_t kMaxSocketPath = 103;

}  // namespace varelune::host::live
