// The live audio endpoints. Everything of Beast for them lives in this one file: it is slow to
// compile. Upgrade requests are read by the endpoint's thread itself, several at once beside the
// listener, each within a total limit and its path checked as soon as its request line is in:
// a client that sends slowly, or nothing, holds only its own descriptor, never the endpoint. A
// complete request goes to Beast; the one connection that passed it runs the message loop.
// Beast's blocking calls wait in poll() without a limit once a read or write would block, so
// that socket runs in non-blocking mode under a stream of our own that does the waiting: a read
// waits in 250 ms steps and gives up only once the session is closed, so no time-out ever leaves
// a half-read message behind; a write gives up after 1 s.
#include "shell/audio_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/config.h"
#include "shell/serve.h"
#include "shell/stream_socket.h"
#include "vst3_stream/audio_packet.h"
#include "vst3_stream/live_session.h"

namespace varelune::shell::audio_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr int ACCEPT_POLL_MS = 10;
// An upgrade request is a few hundred bytes, sent at once: one that is not in within this time,
// or grows past this size, is no page's.
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(3);
constexpr std::size_t HEADER_LIMIT = 8 * 1024;
// Requests being read at once; a newcomer beyond it takes the place of the oldest.
constexpr std::size_t MAX_PENDING = 32;
constexpr int READ_STEP_MS = 250;
constexpr int WRITE_LIMIT_MS = 1000;
constexpr auto DRAIN_LIMIT = std::chrono::milliseconds(500);

std::atomic<std::uint16_t> serve_port{0};

// The socket under the WebSocket: Beast's reads and writes, with our waits.
class WaitingSocket {
public:
    using executor_type = tcp::socket::executor_type;

    WaitingSocket(tcp::socket& socket, const std::atomic<bool>& closed) : socket_(socket), closed_(closed) {}

    executor_type get_executor() { return socket_.get_executor(); }
    tcp::socket& socket() { return socket_; }
    // From the handshake's end on, reads wait for as long as the session stays open.
    void patient() { patient_ = true; }

    // The throwing forms that the stream concepts ask for.
    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return or_throw([&](beast::error_code& ec) { return read_some(buffers, ec); });
    }
    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return or_throw([&](beast::error_code& ec) { return write_some(buffers, ec); });
    }

    template <typename Buffers>
    std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        while (true) {
            const std::size_t n = socket_.read_some(buffers, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
            const bool ready = wait(POLLIN, READ_STEP_MS, ec);
            if (ec) return 0;
            if (ready) continue;
            if (!patient_ || closed_) {
                ec = asio::error::timed_out;
                return 0;
            }
        }
    }

    template <typename Buffers>
    std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        while (true) {
            const std::size_t n = socket_.write_some(buffers, ec);
            if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
            if (!wait(POLLOUT, WRITE_LIMIT_MS, ec)) {
                if (!ec) ec = asio::error::timed_out;
                return 0;
            }
        }
    }

private:
    template <typename Step>
    static std::size_t or_throw(Step step) {
        beast::error_code ec;
        const std::size_t n = step(ec);
        if (ec) throw beast::system_error(ec);
        return n;
    }

    // Whether the socket became ready within `ms`; `ec` is set only when the wait itself failed.
    bool wait(short events, int ms, beast::error_code& ec) {
        ec = {};
        pollfd entry{socket_.native_handle(), events, 0};
        while (true) {
            const int got = ::poll(&entry, 1, ms);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ec.assign(errno, beast::system_category());
                return false;
            }
            return got > 0;
        }
    }

    tcp::socket& socket_;
    const std::atomic<bool>& closed_;
    bool patient_ = false;
};

// The closing of a connection that Beast would do: nothing to tear down but the socket itself.
void teardown(beast::role_type, WaitingSocket& stream, beast::error_code& ec) {
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

// Closing a TCP socket that still holds unread bytes (the page keeps up to 96 blocks in flight)
// sends a reset, and a reset lets the client's system drop what it had not yet handed to the
// page: the error sentence included. So the write side is shut first and what the client still
// sends is read away until it closes too, for a bounded time.
void drain_before_close(tcp::socket& socket) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    std::array<std::uint8_t, 16384> sink{};
    const auto deadline = std::chrono::steady_clock::now() + DRAIN_LIMIT;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd entry{socket.native_handle(), POLLIN, 0};
        const int got = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        const ssize_t n = ::recv(socket.native_handle(), sink.data(), sink.size(), 0);
        if (n == 0) return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
}

// A close frame without a status code, written directly: the bridge drops the connection after
// it without waiting for the client's answer.
void send_close(WaitingSocket& stream) {
    const std::array<std::uint8_t, 2> frame{0x88, 0x00};
    beast::error_code ignored;
    asio::write(stream, asio::buffer(frame), ignored);
    drain_before_close(stream.socket());
}

struct Endpoint {
    int listener = -1;
    std::uint16_t port = 0;
    std::string path;
    std::weak_ptr<vst3_stream::LiveSession> session;
    std::uint32_t id = 0;
};

using Request = http::request<http::empty_body>;

// The 403 of a refused upgrade request; the connection ends after it.
void refuse(tcp::socket& socket, unsigned version) {
    const std::atomic<bool> never_closed{false};
    WaitingSocket stream(socket, never_closed);
    http::response<http::string_body> refusal{http::status::forbidden, version};
    refusal.set(http::field::content_type, "text/plain; charset=utf-8");
    refusal.set(http::field::cache_control, "no-store");
    refusal.keep_alive(false);
    refusal.body() = std::string(REFUSED);
    refusal.prepare_payload();
    beast::error_code ec;
    http::write(stream, refusal, ec);
}

// The handshake of a complete upgrade request (`header`, as read): checked and answered (403, or
// the switch to the WebSocket). False when the connection is not to go on.
bool handshake(tcp::socket& socket, websocket::stream<WaitingSocket&>& ws, std::string_view header,
               const Endpoint& endpoint) {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(HEADER_LIMIT);
    beast::error_code ec;
    parser.put(asio::buffer(header.data(), header.size()), ec);
    if (ec || !parser.is_header_done()) return false;
    const Request& request = parser.get();
    const std::size_t origins = request.count(http::field::origin);
    std::optional<std::string_view> origin;
    if (origins > 0) {
        const auto value = request[http::field::origin];
        origin = std::string_view(value.data(), value.size());
    }
    const std::size_t hosts = request.count(http::field::host);
    std::optional<std::string_view> host;
    if (hosts > 0) {
        const auto value = request[http::field::host];
        host = std::string_view(value.data(), value.size());
    }
    if (!admits(std::string_view(request.target().data(), request.target().size()), origin, origins, endpoint.path) ||
        !own_host(host, hosts, endpoint.port)) {
        refuse(socket, request.version());
        return false;
    }
    ws.read_message_max(vst3_stream::MAX_PACKET);
    ws.auto_fragment(false);
    ws.accept(request, ec);
    return !ec;
}

// One client's messages until an error, a disconnect or the session's close.
void serve_messages(WaitingSocket& stream, websocket::stream<WaitingSocket&>& ws,
                    vst3_stream::LiveSession& session, std::uint32_t id) {
    bool pong = false;
    ws.control_callback([&pong](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) pong = true;
    });
    beast::flat_buffer message;
    std::vector<std::uint8_t> reply;
    while (!session.closed && !pong) {
        message.clear();
        beast::error_code ec;
        ws.read(message, ec);
        if (ec) {
            if (session.closed && ec == asio::error::timed_out) send_close(stream);
            return;
        }
        if (pong || !ws.got_binary()) break;
        const auto data = message.cdata();
        const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
        auto relayed = vst3_stream::relay_packet(session, id, bytes, reply);
        if (!relayed.ok()) {
            ws.text(true);
            ws.write(asio::buffer(relayed.error().message), ec);
            break;
        }
        ws.binary(true);
        ws.write(asio::buffer(reply), ec);
        if (ec) return;
    }
    if (ws.is_open()) send_close(stream);
}

// A connection whose upgrade request `header` is complete: the handshake, then its messages.
void serve_connection(asio::io_context& io, int fd, std::string_view header, const Endpoint& endpoint,
                      const std::shared_ptr<vst3_stream::LiveSession>& session) {
    beast::error_code ec;
    tcp::socket socket(io);
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return;
    WaitingSocket stream(socket, session->closed);
    websocket::stream<WaitingSocket&> ws(stream);
    if (!handshake(socket, ws, header, endpoint)) return;
    stream.patient();
    serve_messages(stream, ws, *session, endpoint.id);
}

// An upgrade request being read.
struct Pending {
    int fd = -1;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
    bool line_checked = false;
};

enum class Progress { Reading, Complete, Refused, Ended };

// Reads what `pending` has sent so far: the request line's path is checked as soon as the line
// is in, and the request is complete at its blank line.
Progress read_pending(Pending& pending, const std::string& path) {
    char chunk[4096];
    while (true) {
        const ssize_t n = ::recv(pending.fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return Progress::Ended;
        pending.bytes.append(chunk, static_cast<std::size_t>(n));
        if (pending.bytes.size() > HEADER_LIMIT) return Progress::Ended;
    }
    if (!pending.line_checked) {
        const auto line_end = pending.bytes.find("\r\n");
        if (line_end == std::string::npos) return Progress::Reading;
        const std::string_view line(pending.bytes.data(), line_end);
        const auto first = line.find(' ');
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || !path_matches(line.substr(first + 1, second - first - 1), path)) {
            return Progress::Refused;
        }
        pending.line_checked = true;
    }
    return pending.bytes.find("\r\n\r\n") == std::string::npos ? Progress::Reading : Progress::Complete;
}

void refuse_fd(asio::io_context& io, int fd) {
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    refuse(socket, 11);
}

void run(Endpoint endpoint) {
    asio::io_context io;
    std::deque<Pending> pending;
    std::vector<pollfd> waits;
    bool listening = true;
    while (listening) {
        {
            auto session = endpoint.session.lock();
            if (!session || session->closed) break;
        }
        waits.assign(1, pollfd{endpoint.listener, POLLIN, 0});
        for (const auto& p : pending) waits.push_back(pollfd{p.fd, POLLIN, 0});
        if (::poll(waits.data(), waits.size(), ACCEPT_POLL_MS) < 0 && errno != EINTR) break;
        const auto now = std::chrono::steady_clock::now();

        // What the requests sent; the first complete one is served, the others wait their turn.
        std::optional<Pending> ready;
        std::deque<Pending> still;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            const Progress progress = (waits[i + 1].revents != 0 && !ready) ? read_pending(p, endpoint.path)
                                                                            : Progress::Reading;
            if (progress == Progress::Complete) {
                ready = std::move(p);
            } else if (progress == Progress::Refused) {
                refuse_fd(io, p.fd);
            } else if (progress == Progress::Ended || now >= p.deadline) {
                ::close(p.fd);
            } else {
                still.push_back(std::move(p));
            }
        }
        pending = std::move(still);

        while (waits[0].revents != 0) {
            const int fd = ::accept4(endpoint.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR) continue;
                listening = errno == EAGAIN || errno == EWOULDBLOCK;
                break;
            }
            if (pending.size() >= MAX_PENDING) {
                ::close(pending.front().fd);
                pending.pop_front();
            }
            pending.push_back(Pending{fd, {}, now + HANDSHAKE_LIMIT});
        }

        if (ready) {
            auto session = endpoint.session.lock();
            if (!session || session->closed) {
                ::close(ready->fd);
                break;
            }
            serve_connection(io, ready->fd, ready->bytes, endpoint, session);
        }
    }
    for (const auto& p : pending) ::close(p.fd);
    ::close(endpoint.listener);
}

}  // namespace

void allow_serve_origin(std::uint16_t port) { serve_port = port; }

bool path_matches(std::string_view target, std::string_view expected_path) {
    std::string_view path = target.substr(0, target.find('?'));
    if (path.empty()) path = "/";
    return serve::token_matches(path, expected_path);
}

bool admits(std::string_view target, std::optional<std::string_view> origin, std::size_t origins,
            std::string_view expected_path) {
    if (!path_matches(target, expected_path)) return false;
    if (origins > 1) return false;
    // As at /ipc: only an absent Origin passes unnamed. An empty one, or one that is not visible
    // ASCII, is no page's (a browser always names the page) and is refused as foreign.
    if (!origin) return true;
    if (*origin == config::SCHEME_ORIGIN) return true;
    const std::uint16_t port = serve_port;
    return port != 0 && *origin == "http://127.0.0.1:" + std::to_string(port);
}

bool own_host(std::optional<std::string_view> host, std::size_t hosts, std::uint16_t port) {
    if (hosts != 1 || !host) return false;
    std::string lowered(*host);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string suffix = ":" + std::to_string(port);
    return lowered == "127.0.0.1" + suffix || lowered == "localhost" + suffix;
}

AppResult<std::string> serve(std::shared_ptr<vst3_stream::LiveSession> session, std::uint32_t id) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return vst3_stream::io(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return vst3_stream::io(error);
    }
    Endpoint endpoint{fd, ntohs(address.sin_port), "/", session, id};
    try {
        endpoint.path += serve::make_token();
    } catch (const std::exception& e) {
        ::close(fd);
        return vst3_stream::io(e.what());
    }
    const std::string address_text = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + endpoint.path;
    try {
        std::thread(run, std::move(endpoint)).detach();
    } catch (const std::system_error& e) {
        ::close(fd);
        return vst3_stream::io(e.what());
    }
    return address_text;
}

vst3_stream::PlatformResult<std::unique_ptr<vst3_stream::Listener>> StreamEdge::listen(
    const std::filesystem::path& path) {
    return stream_socket::listen(path);
}

}  // namespace varelune::shell::audio_bridge
