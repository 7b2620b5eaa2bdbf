// Serve mode under a minute of hostile load, run by hand:
//
//     build/bench/serve_soak_bench [path/to/varelune] [seconds]
//
// Starts `varelune --serve`, imports a 120 MB recording, then for the run holds 2,000 slow
// connections (a request header sent a byte a second, opened again whenever the server closes
// one), 1,000 callers that each send app_status again as soon as the last one is answered, and
// ten original_audio calls whose 120 MB replies are never read (replaced by fresh ones every
// 20 s, so ten are always pending). Beside them one normal client calls app_status every 20 ms
// and times each answer. Prints that client's median and 95th percentile, the callers' rate, and
// the server's resident memory: the peak sampled during the load and the high-water mark of the
// whole run (the import included).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Drives a server process it starts itself under a mix of concurrent connections, then reports one
// steady client's answer times and the server's resident memory. main forks the server through
// start, imports a generated float WAV with call_once, and then sets Slow and Caller objects going
// on one io_context that two threads run. It keeps raw sockets whose large replies are never read,
// and runs the timed client on its own io_context in the main thread. The load objects share a
// Load with the endpoint, server and stop flag, while a sampler thread polls the server's VmRSS
// for the peak.
constexpr int SLOW_CONNECTIONS = 2000;
constexpr int CALLERS = 1000;
constexpr int UNREAD_REPLIES = 10;
// Each frame is two 4-byte floats, so the data chunk is 15,000,000 * 8 = 120,000,000 bytes, which
// still fits the WAV's 32-bit size fields; at 96 kHz that is 156.25 s of audio.
constexpr std::uint32_t FRAMES = 15'000'000;  // 32-bit float stereo: 120 MB

// The port and token are parsed from the server's own startup output; the token goes into every
// authenticated request.
struct Server {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

Server start(const std::string& binary) {
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    Server s;
    s.pid = ::fork();
    if (s.pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execl(binary.c_str(), binary.c_str(), "--serve", "--port", "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char buffer[4096];
    const std::string prefix = "http://127.0.0.1:";
    while (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
        const std::string line(buffer);
        const auto at = line.find(prefix);
        const auto marker = line.find("/#token=");
        if (at == std::string::npos || marker == std::string::npos) continue;
        s.port = std::stoi(line.substr(at + prefix.size(), marker - at - prefix.size()));
        // 8 is the length of "/#token=", and the token is taken as the 64 characters after it.
        s.token = line.substr(marker + 8, 64);
        return s;
    }
    std::fprintf(stderr, "the server did not start\n");
    std::exit(1);
}

// Content-Length always matches the body. keep_alive false adds "Connection: close", so the server
// ends the connection after replying, which is how call_once knows the reply is complete.
std::string call_text(const Server& s, const std::string& command, const std::string& body, bool keep_alive) {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
           "\r\nx-varelune-token: " + s.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + (keep_alive ? "" : "\r\nConnection: close") + "\r\n\r\n" + body;
}

// One blocking call on a fresh connection; the reply's body.
std::string call_once(const Server& s, const std::string& command, const std::string& body) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.port)});
    asio::write(socket, asio::buffer(call_text(s, command, body, false)));
    std::string reply;
    boost::system::error_code ec;
    char chunk[65536];
    // Reads until read_some fails, normally with end of file when the server closes. The loop
    // keeps going while bytes arrive or no error is set.
    for (std::size_t n; (n = socket.read_some(asio::buffer(chunk), ec)) > 0 || !ec;) reply.append(chunk, n);
    const auto end = reply.find("\r\n\r\n");
    // Everything after the first blank line is returned as the body, without any chunked decoding.
    // A reply with no header end gives an empty string.
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Returns the kB figure after "key:" in the process's /proc status file, or -1 if the key is
// absent or the file cannot be read, for example once the process is gone. stol skips the padding
// spaces.
long status_kib(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(key) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

// Format 3 is IEEE float: 2 channels at 96,000 Hz, a byte rate of 96,000 * 8, a block align of 8
// and 32 bits. The RIFF size is 36 header bytes plus the data. The shifts write little-endian
// whatever the host order.
void write_wav(const std::filesystem::path& path) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) {
        const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
        out.write(b, 4);
    };
    const auto u16 = [&](std::uint16_t v) {
        const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
        out.write(b, 2);
    };
    const std::uint32_t data = FRAMES * 8;
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(2);
    u32(96'000);
    u32(96'000 * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(data);
    // One second (96,000 frames) is generated and written at a time, so the 120 MB never sits in
    // memory at once. Both channels carry the same 0.2-amplitude sine advancing 0.03 rad per
    // frame.
    std::vector<float> block(2 * 96'000);
    for (std::uint32_t done = 0; done < FRAMES;) {
        const std::uint32_t n = std::min<std::uint32_t>(96'000, FRAMES - done);
        for (std::uint32_t f = 0; f < n; ++f) {
            block[2 * f] = block[2 * f + 1] = 0.2f * static_cast<float>(std::sin(0.03 * (done + f)));
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 8));
        done += n;
    }
}

// Every Slow and Caller holds a reference to this, so it and the io_context must outlive their
// handlers. The counters are atomic because two threads run those handlers.
struct Load {
    asio::io_context& io;
    tcp::endpoint endpoint;
    const Server& server;
    std::atomic<bool>& stop;
    std::atomic<long> answered{0};
    std::atomic<long> slow_reopened{0};
};

// A client that sends its request header a byte a second, and starts again when it is closed.
struct Slow : std::enable_shared_from_this<Slow> {
    Load& load;
    tcp::socket socket;
    asio::steady_timer timer;
    std::string header;
    std::size_t sent = 0;
    // There is no token header, and the 200-byte filler makes the header several hundred bytes
    // long, so at a byte a second it outlasts the default one-minute run.
    explicit Slow(Load& l) : load(l), socket(l.io), timer(l.io) {
        header = "POST /ipc/app_status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(l.server.port) +
                 "\r\nx-filler: " + std::string(200, 'a') + "\r\n\r\n";
    }
    // Closes any previous socket before connecting again and restarts the header from its first
    // byte. Each handler captures shared_from_this, so the object lives only as long as it has an
    // operation pending.
    void open() {
        if (load.stop) return;
        sent = 0;
        boost::system::error_code ignored;
        socket.close(ignored);
        socket.async_connect(load.endpoint, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return self->retry();
            self->trickle();
        });
    }
    // Counts every reopen, including failed connects, then waits 100 ms before the next attempt.
    void retry() {
        ++load.slow_reopened;
        timer.expires_after(std::chrono::milliseconds(100));
        timer.async_wait([self = shared_from_this()](boost::system::error_code) { self->open(); });
    }
    void trickle() {
        if (load.stop) return;
        asio::async_write(socket, asio::buffer(header.data() + sent, 1),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) return self->retry();
                              // Wrapping modulo size-2 leaves out the final "\r\n" of the blank
                              // line. After the filler line's own CRLF, the sender goes back to
                              // "POST", so the header never ends.
                              self->sent = (self->sent + 1) % (self->header.size() - 2);
                              self->timer.expires_after(std::chrono::seconds(1));
                              // The wait's error code is ignored, so even a cancelled wait calls
                              // trickle, which stops only once load.stop is set.
                              self->timer.async_wait([self](boost::system::error_code) { self->trickle(); });
                          });
    }
};

// A caller that sends app_status again as soon as the last one is answered.
struct Caller : std::enable_shared_from_this<Caller> {
    Load& load;
    tcp::socket socket;
    asio::steady_timer timer;
    asio::streambuf buffer;
    std::string request;
    // The keep-alive request is built once and sent again for every call on the same connection.
    explicit Caller(Load& l) : load(l), socket(l.io), timer(l.io), request(call_text(l.server, "app_status", "", true)) {}
    // Drops bytes left over from a previous connection, so part of an old reply is never parsed as
    // the next one.
    void open() {
        if (load.stop) return;
        boost::system::error_code ignored;
        socket.close(ignored);
        buffer.consume(buffer.size());
        socket.async_connect(load.endpoint, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return self->retry();
            self->call();
        });
    }
    void retry() {
        timer.expires_after(std::chrono::milliseconds(100));
        timer.async_wait([self = shared_from_this()](boost::system::error_code) { self->open(); });
    }
    void call() {
        if (load.stop) return;
        asio::async_write(socket, asio::buffer(request), [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
            if (ec) return self->retry();
            self->read_reply();
        });
    }
    void read_reply() {
        // async_read_until may read past the blank line, so n is the header's length, and the
        // buffer can already hold part of the body.
        asio::async_read_until(socket, buffer, "\r\n\r\n", [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
            if (ec) return self->retry();
            std::string head(asio::buffers_begin(self->buffer.data()), asio::buffers_begin(self->buffer.data()) + n);
            self->buffer.consume(n);
            std::size_t length = 0;
            // The header is lowercased so Content-Length is found in any case; stoul then skips
            // the space after the colon.
            for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
            const std::size_t have = self->buffer.size();
            // Only the body bytes not yet buffered are read. For example, a length of 120 with 80
            // bytes already buffered reads 40 more, and transfer_exactly(0) completes at once.
            const std::size_t missing = length > have ? length - have : 0;
            asio::async_read(self->socket, self->buffer, asio::transfer_exactly(missing),
                             [self, length](boost::system::error_code read, std::size_t) {
                                 if (read) return self->retry();
                                 // Consuming exactly the body length leaves only bytes that follow
                                 // this reply. Only a fully read reply counts as answered before
                                 // the next call.
                                 self->buffer.consume(length);
                                 ++self->load.answered;
                                 self->call();
                             });
        });
    }
};

// Picks the value at index floor(p * (n - 1)) of a sorted copy. With 4 values, p = 0.5 gives index
// 1 and p = 1.0 gives the maximum. An empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string binary = argc > 1 ? argv[1] : "build/app/varelune";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    // Room for every connection on both sides; the server inherits the limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is raised to the hard limit, capped at 65,536. It is set before the fork so
    // the server inherits it.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const auto folder = std::filesystem::temp_directory_path() / ("varelune-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto take = folder / "take.wav";
    write_wav(take);
    const Server server = start(binary);
    std::printf("server %d on port %d; importing %.0f MB\n", server.pid, server.port,
                static_cast<double>(std::filesystem::file_size(take)) / 1e6);
    // 11 is the length of "\"assetId\":\"". The id runs from there to the next quote, and a reply
    // without it kills the server and ends the run.
    const std::string imported =
        call_once(server, "import_audio", "{\"request\":{\"sourcePath\":\"" + take.string() + "\"}}");
    const auto at = imported.find("\"assetId\":\"");
    if (at == std::string::npos) {
        std::fprintf(stderr, "import failed: %s\n", imported.c_str());
        ::kill(server.pid, SIGKILL);
        return 1;
    }
    const std::string asset = imported.substr(at + 11, imported.find('"', at + 11) - at - 11);
    std::printf("imported %s; resident %ld MiB\n", asset.c_str(), status_kib(server.pid, "VmRSS") / 1024);

    std::atomic<bool> stop{false};
    asio::io_context io;
    Load load{io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port)}, server, stop};
    // The temporaries from make_shared die at once; each object lives on only through the
    // shared_ptr captured by its pending handler.
    for (int i = 0; i < SLOW_CONNECTIONS; ++i) std::make_shared<Slow>(load)->open();
    for (int i = 0; i < CALLERS; ++i) std::make_shared<Caller>(load)->open();

    // Ten replies of 120 MB that nobody reads, renewed every 20 s.
    const std::string audio_call = call_text(server, "original_audio", "{\"request\":{\"assetId\":\"" + asset + "\"}}", true);
    std::vector<int> unread;
    // Closes the previous ten sockets and opens ten blocking ones, each sending the original_audio
    // request once. Nothing is ever read, so the server's reply stays pending while the socket
    // buffers are full. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE here.
    const auto renew_unread = [&] {
        for (int fd : unread) ::close(fd);
        unread.clear();
        for (int i = 0; i < UNREAD_REPLIES; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(server.port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                ::send(fd, audio_call.data(), audio_call.size(), MSG_NOSIGNAL);
            }
            unread.push_back(fd);
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

    // The server's resident memory, sampled.
    std::atomic<long> peak_kib{0};
    std::thread sampler([&] {
        while (!stop) {
            // Only this thread writes peak_kib, so the separate load and store cannot lose a
            // larger value. A -1 from a vanished process never lowers the peak.
            peak_kib = std::max(peak_kib.load(), status_kib(server.pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // The normal client: one keep-alive connection, app_status every 20 ms.
    std::vector<double> latencies;
    long failures = 0;
    const auto begin = Clock::now();
    // Starting at begin makes the first loop pass renew at once, and later passes every 20 s; a 60
    // s run renews at 0, 20 and 40 s.
    auto next_renewal = begin;
    {
        asio::io_context own;
        tcp::socket socket(own);
        boost::system::error_code ec;
        const std::string status_call = call_text(server, "app_status", "", true);
        asio::streambuf buffer;
        while (Clock::now() - begin < std::chrono::seconds(seconds)) {
            if (Clock::now() >= next_renewal) {
                renew_unread();
                next_renewal += std::chrono::seconds(20);
            }
            if (!socket.is_open()) {
                socket.connect(load.endpoint, ec);
                if (ec) {
                    ++failures;
                    socket.close(ec);
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
            }
            // The time starts after any reconnect and ends once the whole body is read. Failed
            // calls are only counted, never timed.
            const auto sent = Clock::now();
            asio::write(socket, asio::buffer(status_call), ec);
            std::size_t n = ec ? 0 : asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (!ec) {
                std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n);
                buffer.consume(n);
                std::size_t length = 0;
                for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (auto found = head.find("content-length:"); found != std::string::npos) {
                    length = std::stoul(head.substr(found + 15));
                }
                // Only the body bytes missing from the buffer are read; consuming the length then
                // leaves the buffer ready for the next reply.
                if (buffer.size() < length) asio::read(socket, buffer, asio::transfer_exactly(length - buffer.size()), ec);
                if (!ec) buffer.consume(length);
            }
            // Any error closes the socket so the next pass reconnects, and stale bytes are dropped
            // with it.
            if (ec) {
                ++failures;
                socket.close(ec);
                buffer.consume(buffer.size());
                continue;
            }
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            // The pause follows each answer, so calls are spaced 20 ms plus the answer time apart.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The high-water mark is read while the server still exists, since its status file vanishes
    // once it is killed; it covers the whole run, import included.
    const long high_water = status_kib(server.pid, "VmHWM");
    stop = true;
    sampler.join();
    // io.stop() makes run() return in both threads even though timers and reads are still pending;
    // the stop flag alone only ends loops at their next step.
    io.stop();
    for (auto& t : threads) t.join();
    for (int fd : unread) ::close(fd);
    ::kill(server.pid, SIGKILL);
    ::waitpid(server.pid, nullptr, 0);
    std::filesystem::remove_all(folder);

    std::printf("normal client: %zu app_status calls, %ld failed; median %.2f ms, p95 %.2f ms, max %.2f ms\n",
                latencies.size(), failures, percentile(latencies, 0.5), percentile(latencies, 0.95),
                percentile(latencies, 1.0));
    // The rate divides by the requested seconds, not by the measured elapsed time.
    std::printf("1,000 callers: %ld app_status answered (%.0f a second)\n", load.answered.load(),
                static_cast<double>(load.answered.load()) / seconds);
    std::printf("2,000 slow connections: %ld reopened after the server closed them\n", load.slow_reopened.load());
    std::printf("server resident memory: peak %ld MiB during the load, high-water mark %ld MiB (import included)\n",
                peak_kib.load() / 1024, high_water / 1024);
    return 0;
}
