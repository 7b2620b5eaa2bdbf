// Round trips over "stream.sock": 180 s of 1024-frame stereo blocks at 48 kHz through a live chain
// of ZamCompX2, sent one at a time as the caller does. Prints the median and the 99.9th percentile
// of the round trip against the block's own duration (21.3 ms); goal: at most 5 % and 25 %.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr std::uint32_t kFrames = 1024;
constexpr double kSeconds = 180.0;

// recv may return fewer bytes than asked, so this loops until the whole size has arrived. It
// returns false on an error or when the peer closes (0 bytes).
bool readAll(int socket, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(int socket, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE and
        // killing the bench.
        const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A reply header is two uint32 values: the first must be 0, and the second is the payload byte
// count. A zero count skips the payload read.
bool readReply(int socket, std::vector<char>& payload) {
    std::uint32_t header[2];
    if (!readAll(socket, header, sizeof header) || header[0] != 0) return false;
    payload.resize(header[1]);
    return header[1] == 0 || readAll(socket, payload.data(), header[1]);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/orrinex-stream-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string job = pattern;
    const nlohmann::json graph{{"pre", {{{"id", "comp"}, {"path", "/usr/lib/vst3/ZamCompX2.vst3"}, {"name", "ZamCompX2"}}}}};
    std::ofstream(job + "/graph.json") << graph.dump();

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/stream.sock", job.c_str());
    // The socket is bound and listening before the child is spawned, so the child's connection
    // attempt finds it ready.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) return 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (job + "/host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string binary = ORRINEX_BINARY;
    std::string mode = "chain";
    std::string rate = std::to_string(kRate);
    std::string directory = job;
    // The child's arguments are: chain mode, the job folder holding graph.json and stream.sock,
    // and the sample rate.
    char* argv[] = {binary.data(), mode.data(), directory.data(), rate.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, binary.c_str(), &actions, nullptr, argv, environ) != 0) return 1;

    pollfd ready{listener, POLLIN, 0};
    // This waits up to 30 s for the child to connect; a timeout or poll error exits with 1.
    if (::poll(&ready, 1, 30000) != 1) return 1;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> reply;
    // The first reply is read before any block is sent, so the timed loop starts against a session
    // that has already answered.
    if (!readReply(connection, reply)) return 1;

    // Truncates to whole blocks: 8,640,000 / 1024 = 8437.5 gives 8437 blocks.
    const std::size_t blocks = static_cast<std::size_t>(kSeconds * kRate / kFrames);
    std::vector<float> request(2 * kFrames);
    std::vector<double> trips;
    trips.reserve(blocks);
    double phase = 0;
    for (std::size_t block = 0; block < blocks; ++block) {
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            phase += 2 * M_PI * 220.0 / kRate;
            // Both halves of the 2*kFrames floats get the same value, and the phase carries across
            // blocks so the tone is continuous.
            request[i] = request[kFrames + i] = static_cast<float>(0.4 * std::sin(phase));
        }
        // Header 1 with kFrames frames announces 2*1024 floats, 8192 bytes of payload.
        const std::uint32_t header[2] = {1, kFrames};
        const auto begin = std::chrono::steady_clock::now();
        if (!writeAll(connection, header, sizeof header) || !writeAll(connection, request.data(), request.size() * 4) ||
            !readReply(connection, reply)) {
            std::fprintf(stderr, "the session ended at block %zu\n", block);
            return 1;
        }
        trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    // Header 4 with no payload ends the session; its reply is read before closing so the child can
    // exit by itself before waitpid.
    const std::uint32_t stop[2] = {4, 0};
    writeAll(connection, stop, sizeof stop);
    readReply(connection, reply);
    ::close(connection);
    int status = 0;
    ::waitpid(child, &status, 0);

    std::sort(trips.begin(), trips.end());
    const double budget = static_cast<double>(kFrames) / kRate;
    const double median = trips[trips.size() / 2];
    // The tail index is floor(0.999 * n), clamped to the last element; for 8437 trips that is
    // index 8428.
    const double tail = trips[std::min(trips.size() - 1, static_cast<std::size_t>(std::floor(trips.size() * 0.999)))];
    std::printf("blocks %zu of %u frames, budget %.2f ms\n", trips.size(), kFrames, budget * 1e3);
    std::printf("median %.3f ms (%.2f %% of the block; goal at most 5 %%)\n", median * 1e3, median / budget * 100);
    std::printf("99.9th percentile %.3f ms (%.2f %% of the block; goal at most 25 %%)\n", tail * 1e3, tail / budget * 100);
    std::filesystem::remove_all(job);
    // Even with good timings the bench fails unless the child exited normally with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
