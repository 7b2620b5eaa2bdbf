// A session's audio endpoint over a real loopback WebSocket: who gets through the handshake, the
// packets refused with their sentences (each ending the connection), the replies that echo the
// packet's start around the helper's block, and the endpoint's end once the session closes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "lateness.h"
#include "shell/audio_bridge.h"
#include "stream_peer.h"
#include "vst3_stream/audio_packet.h"
#include "wait_until.h"

namespace {

using namespace varelune;
using namespace stream_peer;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace bridge = shell::audio_bridge;
namespace stream = vst3_stream;

// The helper's side: echoes every block's samples after a latency of 480.
std::thread echo_helper(const Peer& peer) {
    return std::thread([&peer] {
        while (true) {
            const Bytes header = peer.take(8);
            if (header.size() < 8) return;
            const std::uint32_t command = u32_at(header, 0);
            const std::uint32_t frames = u32_at(header, 4);
            const std::size_t time = command >= 7 ? 8 : 0;
            const std::size_t per_frame = command == 6 || command == 8 ? 16 : 8;
            const Bytes body = peer.take(time + per_frame * frames);
            Bytes answer;
            put_u32(answer, 480);
            answer.insert(answer.end(), body.begin() + static_cast<std::ptrdiff_t>(time),
                          body.begin() + static_cast<std::ptrdiff_t>(time + 8 * frames));
            peer.send(frame(0, answer));
        }
    });
}

struct Address {
    std::string port;
    std::string path;
};

Address split(const std::string& endpoint) {
    const std::string rest = endpoint.substr(std::string("ws://127.0.0.1:").size());
    return {rest.substr(0, rest.find('/')), rest.substr(rest.find('/'))};
}

struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::error_code error;

    // `wait_limit`, when given, bounds every read of this client, the handshake's included.
    Client(const Address& address, const std::string& target, const std::string& origin = "", int wait_limit = 0) {
        tcp::resolver resolver(io);
        asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", address.port));
        if (wait_limit > 0) {
            const timeval limit{wait_limit, 0};
            ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        if (!origin.empty()) {
            ws.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
        }
        ws.handshake("127.0.0.1:" + address.port, target, error);
    }

    // The binary reply, or the text of an error (prefixed "text: "), or "closed".
    std::string exchange(const Bytes& packet) {
        ws.binary(true);
        ws.write(asio::buffer(packet), error);
        if (error) return "closed";
        beast::flat_buffer buffer;
        ws.read(buffer, error);
        if (error) return "closed";
        const std::string data = beast::buffers_to_string(buffer.data());
        return ws.got_text() ? "text: " + data : data;
    }
    // Whether the server ends the connection now (a message instead would be a fault).
    bool ended() {
        beast::flat_buffer buffer;
        ws.read(buffer, error);
        // The close frame, or the socket's end right behind it (the bridge does not wait for the
        // client's answer to its close frame).
        return static_cast<bool>(error);
    }
};

// Status and body of a plain upgrade request with this target and Origin.
std::pair<int, std::string> upgrade(const Address& address, const std::string& target, const std::string& origin) {
    asio::io_context io;
    tcp::socket socket(io);
    tcp::resolver resolver(io);
    asio::connect(socket, resolver.resolve("127.0.0.1", address.port));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "127.0.0.1:" + address.port);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (!origin.empty()) request.set(http::field::origin, origin);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    return {static_cast<int>(response.result_int()), response.body()};
}

TEST(AudioBridge, HandshakeTakesTheExactPathAndThePagesOwnOrigins) {
    bridge::allow_serve_origin(4321);
    const std::string path = "/" + std::string(64, 'a');
    const struct {
        std::string target;
        std::optional<std::string_view> origin;
        std::size_t count;
        bool admitted;
    } cases[] = {
        {path, std::nullopt, 0, true},
        {path + "?x=1", std::nullopt, 0, true},
        {path, "", 1, false},  // an empty Origin is no page's, as at /ipc
        {path, "null", 1, false},  // an opaque page: a sandboxed frame, a file
        {path, "varelune://localhost", 1, true},
        {path, "http://127.0.0.1:4321", 1, true},
        {path, "caf\xC3\xA9", 1, false},  // not visible ASCII: foreign, as at /ipc
        {path, "varelune://localhost\x01", 1, false},
        {path, "http://127.0.0.1:4322", 1, false},
        {path, "http://localhost:4321", 1, false},
        {path, "VARELUNE://localhost", 1, false},
        {path, "https://example.org", 1, false},
        {path, "null", 2, false},
        {"/" + std::string(64, 'A'), std::nullopt, 0, false},
        {path + "/", std::nullopt, 0, false},
        {"", std::nullopt, 0, false},
        {path.substr(0, 64), std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::admits(c.target, c.origin, c.count, path), c.admitted)
            << c.target << " " << c.origin.value_or("(none)");
    }
    EXPECT_TRUE(bridge::admits("/?q", std::nullopt, 0, "/"));
}

TEST(AudioBridge, TheHostMustNameThisEndpoint) {
    const struct {
        std::optional<std::string_view> host;
        std::size_t count;
        bool admitted;
    } cases[] = {
        {"127.0.0.1:4321", 1, true},
        {"localhost:4321", 1, true},
        {"LOCALHOST:4321", 1, true},
        {"127.0.0.1:4322", 1, false},
        {"127.0.0.1", 1, false},
        {"evil.example:4321", 1, false},
        {"127.0.0.1:4321", 2, false},
        {std::nullopt, 0, false},
        {"", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bridge::own_host(c.host, c.count, 4321), c.admitted) << c.host.value_or("(none)") << " " << c.count;
    }
}

// Clients that send their upgrade request slowly, not at all, or with a wrong path hold nothing:
// the page's client, arriving after them, is answered at once; the wrong path gets its 403 as soon
// as its request line is in; the others are closed at the request's time limit.
TEST(AudioBridge, SlowOrSilentHandshakesDoNotHoldTheEndpoint) {
    Peer peer;
    std::thread helper = echo_helper(peer);
    auto endpoint = bridge::serve(peer.session, 3);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    const Address address = split(*endpoint);
    const int port = std::stoi(address.port);
    const auto open = [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const timeval limit{varelune::test::NEVER_SECONDS, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    };
    const auto read_all = [](int fd) {
        std::string got;
        char buf[1024];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<std::size_t>(n));
        // Closed (0 or a reset), not timed out.
        return n == 0 || errno == ECONNRESET ? std::optional<std::string>(got) : std::nullopt;
    };
    const std::string request_line = "GET " + address.path + " HTTP/1.1\r\n";
    const std::string host = "Host: 127.0.0.1:" + address.port + "\r\n";

    // The others hold nothing when the page's client is answered before their 3 s run out.
    constexpr auto others_limit = std::chrono::seconds(3);
    constexpr std::chrono::milliseconds at_once{2000};
    const varelune::test::Lateness lateness;
    const int silent = open();
    const int half = open();
    const std::string unfinished = request_line + host;
    ::send(half, unfinished.data(), unfinished.size(), MSG_NOSIGNAL);
    const int trickle = open();
    std::atomic<bool> stop{false};
    std::thread slow([&] {
        for (std::size_t i = 0; i < request_line.size() && !stop; ++i) {
            if (::send(trickle, request_line.data() + i, 1, MSG_NOSIGNAL) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const int wrong = open();
    const std::string wrong_line = "GET /" + std::string(64, '0') + " HTTP/1.1\r\nHost: 127.0.0.1:" + address.port;
    ::send(wrong, wrong_line.data(), wrong_line.size(), MSG_NOSIGNAL);
    const auto refused = read_all(wrong);
    EXPECT_TRUE(refused.has_value()) << "the wrong path waits for its header's end";
    if (refused) {
        EXPECT_EQ(refused->substr(0, 12), "HTTP/1.1 403");
        EXPECT_NE(refused->find(std::string(bridge::REFUSED)), std::string::npos);
    }
    ::close(wrong);

    std::chrono::steady_clock::duration answered_after{};
    {
        const auto asked = std::chrono::steady_clock::now();
        Client client(address, address.path, "varelune://localhost", static_cast<int>(varelune::test::NEVER_SECONDS));
        answered_after = std::chrono::steady_clock::now() - asked;
        EXPECT_FALSE(client.error) << client.error.message();
        if (!client.error) {
            EXPECT_EQ(client.exchange(packet(3, 4, 0, -1, 32)).size(), 12u + 32);
        }
    }
    for (int fd : {silent, half}) {
        EXPECT_TRUE(read_all(fd).has_value()) << "still open past the request's time limit";
        ::close(fd);
    }
    stop = true;
    slow.join();
    ::close(trickle);
    peer.session->closed = true;
    peer.session.reset();
    helper.join();
    if (lateness.beyond(at_once)) GTEST_SKIP() << lateness.not_measured(at_once, "the page's client has to be answered in");
    EXPECT_LT(answered_after, others_limit) << "with this machine " << lateness.worst().count() << " ms late at worst";
}

TEST(AudioBridge, RelaysBlocksRefusesBadPacketsAndEndsWithTheSession) {
    Peer peer;
    std::thread helper = echo_helper(peer);
    auto endpoint = bridge::serve(peer.session, 3);
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().message;
    const Address address = split(*endpoint);
    ASSERT_EQ(address.path.size(), 65u);

    // Refused handshakes: the wrong case of the capability, a foreign page.
    std::string upper = address.path;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upgrade(address, upper, ""), std::make_pair(403, std::string(bridge::REFUSED)));
    EXPECT_EQ(upgrade(address, address.path, "https://example.org"), std::make_pair(403, std::string(bridge::REFUSED)));

    {
        Client client(address, address.path + "?session=3", "varelune://localhost");
        ASSERT_FALSE(client.error) << client.error.message();
        for (const auto& [song, key] : {std::pair{-1.0, false}, {0.0, true}, {86400.0, false}}) {
            const Bytes sent = packet(3, 1024, 4096.0, song, (key ? 16 : 8) * 1024);
            const std::string reply = client.exchange(sent);
            ASSERT_EQ(reply.size(), 12u + 8 * 1024);
            EXPECT_EQ(reply.substr(0, 8), std::string(sent.begin() + 8, sent.begin() + 16));
            EXPECT_EQ(u32_at(Bytes(reply.begin() + 8, reply.begin() + 12), 0), 480u);
            EXPECT_EQ(reply.substr(12), std::string(sent.begin() + 24, sent.begin() + 24 + 8 * 1024));
        }
    }

    const struct {
        const char* name;
        Bytes packet;
        std::string answer;
    } refused[] = {
        {"23 bytes", Bytes(23), "text: " + std::string(stream::INCOMPLETE_PACKET)},
        {"frames 1025", packet(3, 1025, 0, -1, 8 * 1025), "text: " + std::string(stream::INVALID_PACKET)},
        {"start 1.5", packet(3, 1, 1.5, -1, 8), "text: " + std::string(stream::INVALID_PACKET)},
        {"start -1", packet(3, 1, -1, -1, 8), "text: " + std::string(stream::INVALID_PACKET)},
        {"start 2^53", packet(3, 1, 9007199254740992.0, -1, 8), "text: " + std::string(stream::INVALID_PACKET)},
        {"a wrong length", packet(3, 2, 0, -1, 9), "text: " + std::string(stream::INVALID_PACKET)},
        {"song NaN", packet(3, 1, 0, std::nan(""), 8), "text: " + std::string(stream::INVALID_PACKET)},
        {"another id", packet(4, 1, 0, -1, 8), "text: " + std::string(stream::EXPIRED)},
        {"16,409 bytes", Bytes(16'409), "closed"},
    };
    for (const auto& c : refused) {
        // Each refusal ends its connection; the endpoint takes the next one.
        Client client(address, address.path);
        ASSERT_FALSE(client.error) << c.name << ": " << client.error.message();
        EXPECT_EQ(client.exchange(c.packet), c.answer) << c.name;
        if (c.answer != "closed") {
            EXPECT_TRUE(client.ended()) << c.name;
        }
    }

    // A close while connected: a close frame, then the endpoint refuses connections.
    Client last(address, address.path);
    ASSERT_FALSE(last.error);
    peer.session->closed = true;
    EXPECT_TRUE(last.ended());
    peer.session.reset();
    EXPECT_TRUE(varelune::test::wait_until([&] {
        asio::io_context io;
        tcp::socket socket(io);
        beast::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                     static_cast<std::uint16_t>(std::stoi(address.port))),
                       ec);
        return ec == asio::error::connection_refused;
    }));
    // The session's socket went with it, which ends the helper's side too.
    helper.join();
}

}  // namespace
