// Serve mode end to end: the real program on a free loopback port, spoken to over HTTP and
// WebSocket as a browser would.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "shell/config.h"
#include "shell/serve.h"
#include "shell/web_assets.h"
#include "wait_until.h"

namespace varelune {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// Guards for waits on the process itself, which return as soon as it has printed or ended: on a
// loaded machine the program alone took over 10 s to start.
constexpr std::chrono::milliseconds START_LIMIT = varelune::test::NEVER_LIMIT;
// Both limits are used only as deadlines on the child process: a wait returns as soon as the line
// is printed or the process ends, so a generous guard costs nothing on a fast machine.
constexpr std::chrono::milliseconds EXIT_LIMIT = varelune::test::NEVER_LIMIT;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::ChildProcess;

// What a test needs from one reply; a header the reply lacks reads as an empty string, and a
// status of 0 means no reply could be read at all.
struct Response {
    int status = 0;
    std::string content_type;
    std::string csp;
    std::string location;
    std::string body;
};

struct Request {
    http::verb method = http::verb::post;
    std::string target;
    std::string body;
    std::string content_type = "application/json";
    // Set after the defaults, so an entry with the same name as a default header replaces it.
    std::vector<std::pair<std::string, std::string>> headers;
    bool with_token = true;
    std::string host;  // default: 127.0.0.1:PORT
};

// One running `varelune --serve` child, with the address and token parsed from the first line it
// prints; each request goes out on a fresh loopback connection.
class Server {
public:
    // Port 0 lets the operating system choose a free port, so servers started side by side never
    // collide.
    Server() : Server({"--port", "0"}, {"VARELUNE_LOG=ipc"}) {}
    // `varelune --serve` followed by the arguments.
    Server(const std::vector<std::string>& arguments, const std::vector<std::string>& env)
        : process_(serve_command(arguments), env) {
        // If nothing is printed in time the line is empty, the match below fails, and port_ stays
        // empty; every test checks that before it sends anything.
        line_ = process_.read_line(START_LIMIT).value_or("");
        std::smatch m;
        // The whole line must match: the port is one or more digits and the token exactly 64
        // lowercase hex characters, so a truncated or decorated line leaves port and token empty.
        static const std::regex pattern(R"(^Varelune is serving on http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})$)");
        if (std::regex_match(line_, m, pattern)) {
            port_ = m[1].str();
            token_ = m[2].str();
        }
    }

    const std::string& line() const { return line_; }
    const std::string& port() const { return port_; }
    const std::string& token() const { return token_; }
    ChildProcess& process() { return process_; }

    // Opens a new connection for each call, writes one HTTP/1.1 request, and reads one reply. A
    // read error is returned as a default Response rather than thrown, so a refusal that drops the
    // connection shows up as status 0.
    Response send(const Request& r) {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.expires_after(varelune::test::NEVER_LIMIT);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port_))));
        http::request<http::string_body> req(r.method, r.target, 11);
        req.set(http::field::host, r.host.empty() ? "127.0.0.1:" + port_ : r.host);
        // The custom token header that the IPC routes check; get() turns it off to act like a
        // plain page load.
        if (r.with_token) req.set("x-varelune-token", token_);
        // Only a POST gets a Content-Type, so a GET test also shows that the server does not
        // depend on one.
        if (r.method == http::verb::post) req.set(http::field::content_type, r.content_type);
        for (const auto& [k, v] : r.headers) req.set(k, v);
        req.body() = r.body;
        // Sets the framing headers to match the body, including a zero length for an empty POST
        // body.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Raised to 64 MiB so whole embedded assets can be read in one reply; a larger body makes
        // the read fail and the call return status 0.
        parser.body_limit(64 * 1024 * 1024);
        beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        Response out;
        if (ec) return out;
        auto& res = parser.get();
        out.status = res.result_int();
        out.content_type = std::string(res[http::field::content_type]);
        out.csp = std::string(res["Content-Security-Policy"]);
        out.location = std::string(res[http::field::location]);
        out.body = res.body();
        return out;
    }

    // A POST to /ipc/<name> with the token and the given JSON text as its body.
    Response command(const std::string& name, const std::string& json = "{}") {
        Request r;
        r.target = "/ipc/" + name;
        r.body = json;
        return send(r);
    }

    // A GET without the token, as a browser asks for the page and its files.
    Response get(const std::string& target) {
        Request r;
        r.method = http::verb::get;
        r.target = target;
        r.with_token = false;
        return send(r);
    }

private:
    // Builds the argument vector: the program, then --serve, then the test's own arguments in
    // order.
    static std::vector<std::string> serve_command(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{VARELUNE_BINARY, "--serve"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }

    ChildProcess process_;
    std::string line_;
    std::string port_;
    std::string token_;
};

// A page's event socket.
class Events {
public:
    // The Origin header is the server's own address, so the handshake passes the origin check and
    // only the token decides acceptance. The handshake throws beast::system_error when the upgrade
    // is refused.
    Events(const std::string& port, const std::string& target) : ws_(io_) {
        beast::get_lowest_layer(ws_).expires_after(varelune::test::NEVER_LIMIT);
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
        // The deadline covered only the connect; it is cleared so that next() can wait as long as
        // an event takes to arrive.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::decorator([port](websocket::request_type& req) {
            req.set(http::field::origin, "http://127.0.0.1:" + port);
        }));
        ws_.handshake("127.0.0.1:" + port, target);
    }
    void send(const std::string& text) { ws_.write(asio::buffer(text)); }
    // Blocks for exactly one message and parses it as JSON; when the server closes the socket the
    // read throws instead.
    nlohmann::json next() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    }

private:
    asio::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// Gives the CSP source expression for the bytes. A 32-byte digest encodes to 44 base64 characters
// plus the NUL that EVP_EncodeBlock writes, so 64 bytes is enough, and n excludes the NUL.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Error replies are JSON strings, so expected texts are quoted and escaped the same way before
// comparing.
std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Two servers run at the same time, so neither the port nor the token may be reused between
// starts.
TEST(ServeMode, PrintsOneLineWithTheAddressAndAFreshToken) {
    Server a;
    ASSERT_FALSE(a.port().empty()) << a.line();
    Server b;
    ASSERT_FALSE(b.port().empty()) << b.line();
    EXPECT_NE(a.token(), b.token());
    EXPECT_NE(a.port(), b.port());
}

// Bodies are compared byte for byte, so key order and the absence of whitespace in the reply are
// part of what is checked.
TEST(ServeMode, AnswersTheApplicationCommands) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    Response status = s.command("app_status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.content_type, "application/json");
    EXPECT_EQ(status.body,
              R"({"version":"0.5.19","implemented":{"import":true,"analysis":true,"tuning":true,"playback":true,"export":true}})");
    // No body at all reads as no arguments.
    EXPECT_EQ(s.command("app_status", "").status, 200);
    Response cancel = s.command("cancel_job");
    EXPECT_EQ(cancel.status, 200);
    EXPECT_EQ(cancel.body, "null");
    EXPECT_EQ(s.command("cancel_update_exit").body, "null");
}

// Each case pairs a request with the exact status and JSON-string body the server must answer
// with; all cases go to one server in turn.
TEST(ServeMode, RefusesWithTheShellsOwnTexts) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    struct Case {
        const char* name;
        Request request;
        int status;
        std::string body;
    };
    const std::string port = s.port();
    auto post = [](std::string target) {
        Request r;
        r.target = std::move(target);
        r.body = "{}";
        return r;
    };
    std::vector<Case> cases;
    cases.push_back({"unknown command", post("/ipc/app_statusx"), 404, json_string("Command app_statusx not found")});
    cases.push_back({"other case", post("/ipc/App_status"), 404, json_string("Command App_status not found")});
    // %20 is decoded to a space before the lookup, so the reported name ends in a space and the
    // message has two spaces in a row.
    cases.push_back({"trailing blank", post("/ipc/app_status%20"), 404, json_string("Command app_status  not found")});
    {
        Request r = post("/ipc/app_status");
        r.with_token = false;
        cases.push_back({"no token", r, 403, json_string(shell::serve::TOKEN_TEXT)});
        r.with_token = false;
        // Sixty-four zeros are the right length and form but the wrong value, and the 63-character
        // prefix below is the right value one short, so neither length nor a prefix match is
        // enough.
        r.headers = {{"x-varelune-token", std::string(64, '0')}};
        cases.push_back({"wrong token", r, 403, json_string(shell::serve::TOKEN_TEXT)});
        r.headers = {{"x-varelune-token", s.token().substr(0, 63)}};
        cases.push_back({"short token", r, 403, json_string(shell::serve::TOKEN_TEXT)});
    }
    {
        Request r = post("/ipc/app_status");
        r.headers = {{"Origin", "http://evil.example"}};
        cases.push_back({"foreign origin", r, 403, json_string(shell::serve::FOREIGN_REQUEST_TEXT)});
        r.headers = {{"Origin", "http://127.0.0.1:1"}};
        cases.push_back({"other port origin", r, 403, json_string(shell::serve::FOREIGN_REQUEST_TEXT)});
        // The literal Origin value "null" is refused like any other origin that is not the
        // server's own.
        r.headers = {{"Origin", "null"}};
        cases.push_back({"opaque origin", r, 403, json_string(shell::serve::FOREIGN_REQUEST_TEXT)});
        r.headers = {};
        // The right port under another host name is refused, so the Host header must name the
        // loopback address itself.
        r.host = "evil.example:" + port;
        cases.push_back({"rebound host", r, 403, json_string(shell::serve::FOREIGN_REQUEST_TEXT)});
        Request page;
        page.method = http::verb::get;
        page.target = "/index.html";
        page.with_token = false;
        page.host = "attacker.example";
        cases.push_back({"foreign host for a web file", page, 403, json_string(shell::serve::FOREIGN_REQUEST_TEXT)});
    }
    // %3A and %7C decode to ':' and '|', so the refusal names the decoded command.
    cases.push_back({"facility outside the grant", post("/ipc/plugin%3Adialog%7Cmessage"), 403,
                     json_string("Command plugin:dialog|message not allowed by ACL")});
    // A facility inside the grant but not offered in serve mode is reported as not found (404),
    // unlike the one outside the grant (403).
    cases.push_back({"granted facility serve mode lacks", post("/ipc/plugin%3Adialog%7Copen"), 404,
                     json_string("Command plugin:dialog|open not found")});
    {
        // A command that reads arguments; one that takes none never parses its body.
        Request r = post("/ipc/import_audio");
        r.body = "{\"request\":";
        cases.push_back({"broken JSON", r, 400,
                         json_string("invalid args for command `import_audio`: the arguments are not valid JSON")});
        // Two hundred levels of nested arrays is valid JSON in form, yet the server reports it
        // with the same text as broken JSON.
        r.body = std::string(200, '[') + std::string(200, ']');
        cases.push_back({"JSON nested too deeply", r, 400,
                         json_string("invalid args for command `import_audio`: the arguments are not valid JSON")});
    }
    {
        Request r = post("/ipc/app_status");
        r.method = http::verb::get;
        cases.push_back({"command by GET", r, 405, json_string("Use POST.")});
    }
    for (const auto& c : cases) {
        Response got = s.send(c.request);
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.body, c.body) << c.name;
    }
    // The same server still answers its own page.
    Request local;
    local.target = "/ipc/app_status";
    local.host = "localhost:" + port;
    local.headers = {{"Origin", "http://localhost:" + port}};
    EXPECT_EQ(s.send(local).status, 200);
}

// If the server waited for the announced body the read below would block until the deadline, so a
// prompt 413 shows the check uses Content-Length alone.
TEST(ServeMode, RefusesAnOversizedBodyBeforeReadingIt) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    // Announce 100 MiB but send nothing: the refusal must come without the body.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(varelune::test::NEVER_LIMIT);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(s.port()))));
    // Content-Length 104857600 is 100 * 1024 * 1024, the 100 MiB announced above; the request is
    // written by hand so that no body follows the head.
    std::string head = "POST /ipc/app_status HTTP/1.1\r\nHost: 127.0.0.1:" + s.port() +
                       "\r\nx-varelune-token: " + s.token() +
                       "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    EXPECT_EQ(res.result_int(), 413);
    EXPECT_EQ(res.body(), json_string("The request body is too large for command `app_status`."));
}

// Encodes without line breaks. The buffer holds 4 characters per started group of 3 bytes plus the
// NUL EVP_EncodeBlock writes, e.g. 4 bytes give 2 groups, 8 characters and a 9-byte buffer, which
// is then cut back to n.
std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(ServeMode, ASongSizedBodyArrivesWholeAndTheNextRequestOnItsConnectionIsRead) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    // The port is in the folder name, so runs of this test on different servers write to different
    // places.
    const auto folder = std::filesystem::temp_directory_path() / ("varelune-serve-body-" + s.port());
    std::filesystem::create_directories(folder);
    const std::string destination = (folder / "song.wav").string();
    // Bytes that differ from one position to the next, an odd length, and a second request
    // pipelined right behind the body, so that a piece read past the body's end must be kept.
    std::string body(5 * 1024 * 1024 + 77, '\0');
    std::uint32_t state = 12345;
    // Each byte is the top 8 bits of a linear congruential step on a 32-bit state, so the bytes
    // vary and a shifted, dropped or repeated piece makes the comparison fail.
    for (char& byte : body) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    // The destination goes base64-encoded in a header, so the raw body is the file's bytes alone;
    // the empty render id is expected back as an empty string.
    std::string requests = "POST /ipc/write_export HTTP/1.1\r\nHost: 127.0.0.1:" + s.port() + "\r\nx-varelune-token: " +
                           s.token() + "\r\nContent-Type: application/octet-stream\r\nx-destination: " +
                           base64(destination) + "\r\nx-render-id: \r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body + "POST /ipc/app_status HTTP/1.1\r\nHost: 127.0.0.1:" + s.port() +
                           "\r\nx-varelune-token: " + s.token() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(varelune::test::NEVER_LIMIT);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(s.port()))));
    asio::write(stream, asio::buffer(requests));
    beast::flat_buffer buffer;
    http::response<http::string_body> written;
    // Both replies are read through one buffer, in request order, so bytes of the second reply
    // read along with the first are kept for the second read.
    http::read(stream, buffer, written);
    http::response<http::string_body> status;
    http::read(stream, buffer, status);
    EXPECT_EQ(written.result_int(), 200) << written.body();
    EXPECT_EQ(written.body(), nlohmann::json({{"outputPath", destination}, {"renderId", ""}}).dump());
    EXPECT_EQ(status.result_int(), 200);
    EXPECT_NE(status.body().find("\"version\""), std::string::npos);
    std::ifstream in(destination, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compared with == and a size message instead of EXPECT_EQ, so a failure does not print
    // megabytes of binary data.
    EXPECT_TRUE(stored == body) << "stored " << stored.size() << " bytes of " << body.size();
    std::filesystem::remove_all(folder);
}

TEST(ServeMode, ServesTheEmbeddedPageWithItsHeaders) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    std::string sources;
    // Every embedded asset must be served with status 200 and its own content type; the hash of
    // each .js file is collected as " 'sha256-...'" for the policy check below.
    for (const auto& path : shell::web_assets::paths()) {
        Response file = s.get(path);
        ASSERT_EQ(file.status, 200) << path;
        EXPECT_EQ(file.content_type, shell::web_assets::content_type(path)) << path;
        // The size checks keep substr in range for paths shorter than the suffix.
        if (path.size() > 3 && path.substr(path.size() - 3) == ".js") sources += " " + sha256_source(file.body);
        if (path.size() > 5 && path.substr(path.size() - 5) == ".html") {
            // Only the bridge tag differs from the stored page.
            auto stored = shell::web_assets::lookup(path).value();
            std::string tag = "<script src=\"/__varelune__/bridge.js\"></script>";
            // The served page is the stored page plus the bridge script tag and nothing else, so
            // its size grows by exactly the tag's length.
            EXPECT_EQ(file.body.size(), stored.size() + tag.size()) << path;
            EXPECT_NE(file.body.find(tag), std::string::npos) << path;
        } else {
            auto stored = shell::web_assets::lookup(path).value();
            EXPECT_EQ(file.body, std::string(stored.begin(), stored.end())) << path;
            // Only pages carry the policy; other files must come without a CSP header.
            EXPECT_EQ(file.csp, "") << path;
        }
    }
    Response index = s.get("/");
    EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
    // The policy of the configuration, with every script's hash in script-src (sorted).
    std::vector<std::string> hashes = shell::web_assets::script_hashes("/index.html");
    std::string listed;
    for (const auto& h : hashes) listed += " " + h;
    std::vector<std::string> computed;
    // Splits the collected hashes at spaces; sources starts with a space, so "at" always points at
    // a separator. For " A B" the loop takes A (at 0, next 2), then B (at 2, next npos) and stops
    // at the end.
    for (std::size_t at = 0; at < sources.size();) {
        auto next = sources.find(' ', at + 1);
        computed.push_back(sources.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next == std::string::npos ? sources.size() : next;
    }
    std::sort(computed.begin(), computed.end());
    // The served .js files and the page's list of script hashes must name the same scripts;
    // script_hashes has to be in sorted order for this comparison to pass.
    EXPECT_EQ(computed, hashes);
    std::string expected = shell::config::production_csp();
    // 17 is the length of "script-src 'self'"; the hashes are inserted right after it, each with a
    // leading space.
    expected.replace(expected.find("script-src 'self'"), 17, "script-src 'self'" + listed);
    EXPECT_EQ(index.csp, expected);
    // Pages may connect back only to loopback HTTP and WebSocket addresses, on any port.
    EXPECT_NE(index.csp.find("connect-src varelune://localhost http://127.0.0.1:* ws://127.0.0.1:*;"), std::string::npos);

    Request local;
    local.method = http::verb::get;
    local.target = "/index.html?x=1";
    local.with_token = false;
    local.host = "localhost:" + s.port();
    Response moved = s.send(local);
    EXPECT_EQ(moved.status, 307);
    EXPECT_EQ(moved.location, "http://127.0.0.1:" + s.port() + "/index.html?x=1");

    Response bridge = s.get("/__varelune__/bridge.js");
    EXPECT_EQ(bridge.status, 200);
    EXPECT_NE(bridge.body.find("__VARELUNE__"), std::string::npos);
    EXPECT_NE(bridge.body.find("\"serve\""), std::string::npos);
    EXPECT_EQ(s.get("/no/such/file.js").status, 404);
    // A trailing slash and a percent-encoded letter (%69 is 'i') both still resolve to the index
    // page.
    EXPECT_EQ(s.get("/index.html/").status, 200);
    EXPECT_EQ(s.get("/%69ndex.html").status, 200);
}

// While a page is connected, SIGTERM and SIGINT become a close request sent to the page instead of
// an exit, and the process ends only when the page sends close_app.
TEST(ServeMode, QuitGateWithAConnectedPage) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    Events page(s.port(), "/events?token=" + s.token());
    EXPECT_TRUE(page.next().contains("seq"));  // the greeting
    s.process().signal(SIGTERM);
    nlohmann::json event = page.next();
    EXPECT_EQ(event["event"], "session-close-requested");
    EXPECT_TRUE(event["payload"].is_null());
    // Waiting 300 ms and seeing no exit is as close as the test can get to showing the signal was
    // held back rather than slow.
    EXPECT_FALSE(s.process().wait_exit(300ms).has_value()) << "the gate must hold the exit back";
    s.process().signal(SIGINT);
    EXPECT_EQ(page.next()["event"], "session-close-requested");
    // Holding back the exit leaves the server fully working, so commands are still answered.
    EXPECT_EQ(s.command("app_status").status, 200);

    Response closed = s.command("close_app");
    // close_app is what ends the process, with exit status 0.
    auto status = s.process().wait_exit(EXIT_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// A menu choice is a POST to /menu/<id> with the token and an empty body. Every accepted id
// answers 204, and the event it causes, if any, reaches the page's socket.
TEST(ServeMode, MenuItemsArePostedUnderTheCommandChannelsRules) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    Events page(s.port(), "/events?token=" + s.token());
    EXPECT_TRUE(page.next().contains("seq"));  // the greeting
    auto choose = [&](const std::string& id) {
        Request r;
        r.target = "/menu/" + id;
        return s.send(r).status;
    };
    struct Case { const char* id; const char* event; nlohmann::json payload; };
    // An id the menu ignores sends nothing, so each next event belongs to the item after it.
    const Case kCases[] = {
        {"session-undo", "session-menu", "session-undo"},
        {"not-a-session-item", nullptr, nullptr},
        {"session-save-as", "session-menu", "session-save-as"},
        {"session-quit", "session-close-requested", nullptr},
    };
    // The payload holds the item's id for ordinary items, while session-quit becomes the same
    // close request a signal causes, with a null payload.
    for (const auto& c : kCases) {
        EXPECT_EQ(choose(c.id), 204) << c.id;
        if (c.event == nullptr) continue;
        nlohmann::json event = page.next();
        EXPECT_EQ(event["event"], c.event) << c.id;
        EXPECT_EQ(event["payload"], c.payload) << c.id;
    }

    struct Refusal { const char* name; Request request; int status; };
    Request no_token;
    no_token.target = "/menu/session-undo";
    no_token.with_token = false;
    Request foreign;
    foreign.target = "/menu/session-undo";
    // Port 80 with a foreign host name must fail on the host, since the port alone cannot match.
    foreign.host = "evil.example:80";
    Request get;
    get.method = http::verb::get;
    get.target = "/menu/session-undo";
    Request body;
    body.target = "/menu/session-undo";
    // Menu posts must have no body at all; even two bytes are refused with 413.
    body.body = "{}";
    const Refusal kRefusals[] = {
        {"without the token", no_token, 403},
        {"from another site", foreign, 403},
        {"not a POST", get, 405},
        {"with a body", body, 413},
    };
    for (const auto& r : kRefusals) EXPECT_EQ(s.send(r.request).status, r.status) << r.name;
    // None of the refused requests reached the menu: the next event is the one chosen now.
    EXPECT_EQ(choose("session-redo"), 204);
    // If any refused request had reached the menu, this read would return its session-undo event
    // instead.
    EXPECT_EQ(page.next()["payload"], "session-redo");
}

// The token may come in the query or as the first message; anything else ends the socket before
// the greeting, so the process sees no page.
TEST(ServeMode, EventsNeedTheToken) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    // Token as the first message.
    Events late(s.port(), "/events");
    // The socket is open but not yet a page until this message; the greeting that follows proves
    // it was accepted.
    late.send(s.token());
    EXPECT_TRUE(late.next().contains("seq"));
    s.process().signal(SIGTERM);
    EXPECT_EQ(late.next()["event"], "session-close-requested");
    // A wrong token in the query is refused before the upgrade.
    EXPECT_THROW(Events(s.port(), "/events?token=" + std::string(64, 'a')), beast::system_error);
    // A wrong first message closes the socket without a greeting.
    Events wrong(s.port(), "/events");
    wrong.send("not the token");
    // The server closes the socket on the wrong message, so the read throws instead of returning a
    // greeting.
    EXPECT_THROW(wrong.next(), beast::system_error);
}

// With no page to ask, each of the two signals ends the process with status 0.
TEST(ServeMode, SignalsEndTheProcessWhenNoPageIsConnected) {
    for (int sig : {SIGINT, SIGTERM}) {
        Server s;
        ASSERT_FALSE(s.port().empty());
        s.process().signal(sig);
        auto status = s.process().wait_exit(EXIT_LIMIT);
        ASSERT_TRUE(status.has_value()) << sig;
        EXPECT_EQ(*status, 0);
    }
}

// The socket never sends the token, so it does not hold back the exit as a connected page does.
TEST(ServeMode, AnUnauthenticatedSocketDoesNotCountAsAPage) {
    Server s;
    ASSERT_FALSE(s.port().empty());
    Events idle(s.port(), "/events");
    s.process().signal(SIGTERM);
    auto status = s.process().wait_exit(EXIT_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST(ServeMode, RefusesATakenPort) {
    Server first;
    ASSERT_FALSE(first.port().empty());
    // An explicitly requested port that is taken ends the process with status 101 instead of
    // falling back to another port.
    ChildProcess second({VARELUNE_BINARY, "--serve", "--port", first.port()});
    auto status = second.wait_exit(EXIT_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
}

// Whether a listener could take the port on 127.0.0.1 now (it is let go again at once).
bool port_free(std::uint16_t port) {
    asio::io_context io;
    tcp::acceptor probe(io);
    beast::error_code ec;
    probe.open(tcp::v4(), ec);
    if (!ec) probe.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) probe.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) probe.listen(asio::socket_base::max_listen_connections, ec);
    return !ec;
}

// Every start without --port on the fixed port is in this one test, so that no two of them run
// at once.
TEST(ServeMode, TakesItsOwnPortAtEveryStartAndAnyFreePortWhileItIsTaken) {
    // OWN_PORT is the port taken when no --port is given.
    const std::string own = std::to_string(shell::serve::OWN_PORT);
    const bool own_free = port_free(shell::serve::OWN_PORT);
    std::optional<Server> holder;
    if (own_free) {
        // A restart finds the port where the first start left it, closed connections and all.
        for (int start = 0; start < 2; ++start) {
            // No arguments and an empty environment: the plain start a user makes.
            holder.emplace(std::vector<std::string>{}, std::vector<std::string>{});
            ASSERT_EQ(holder->port(), own) << holder->line();
            EXPECT_EQ(holder->command("app_status").status, 200);
            // The second start is left running, so the fallback below finds the port held by this
            // test.
            if (start == 1) break;
            holder->process().signal(SIGTERM);
            // The first start has to exit fully before the second begins, or the second would find
            // the port still held.
            ASSERT_EQ(holder->process().wait_exit(EXIT_LIMIT), std::optional<int>(0));
        }
    }
    // With the port held (by the start above, or by another program on this machine), the next
    // start serves on another port without a word on standard error, and its checks name that port.
    Server fallback({}, {});
    ASSERT_FALSE(fallback.port().empty()) << fallback.line();
    // The fallback must not quietly share the held port.
    EXPECT_NE(fallback.port(), own);
    EXPECT_EQ(fallback.process().read_line(200ms, true), std::nullopt);
    EXPECT_EQ(fallback.command("app_status").status, 200);
    Request foreign;
    foreign.target = "/ipc/app_status";
    foreign.body = "{}";
    foreign.host = "127.0.0.1:" + own;
    // The fallback's host check follows the port it really got, so a request naming the own port
    // is refused as foreign.
    EXPECT_EQ(fallback.send(foreign).status, 403);
    // The skip comes after all the checks, so the run is marked skipped only to show the two-start
    // part did not run.
    if (!own_free) {
        GTEST_SKIP() << "127.0.0.1:" << own << " is held by another program on this machine, so only the fallback "
                     << "from it was checked, not two starts on it";
    }
}

TEST(ServeMode, RejectsUnknownArguments) {
    // 70000 is above 65535, the largest TCP port, so the value cannot be used; the process must
    // refuse it with exit status 2 rather than start.
    ChildProcess bad({VARELUNE_BINARY, "--serve", "--port", "70000"});
    auto status = bad.wait_exit(EXIT_LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
}

}  // namespace
}  // namespace varelune
