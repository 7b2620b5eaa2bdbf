// Serve mode against a hostile local client: the real program, spoken to the way a program on
// the same machine could, with paths, headers, timings and connection counts no page would send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <iterator>
#include <set>
#include <sstream>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/json.h"
#include "lateness.h"
#include "serve_client.h"
#include "session_fixtures.h"
#include "shell/serve.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "wav_fixtures.h"

namespace {

using json = nlohmann::json;
using serve_client::ServeProcess;

std::string hostile_request(const json& body) { return json{{"request", body}}.dump(); }

std::string base64(std::string_view text) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    if (i + 1 == text.size()) {
        const unsigned v = static_cast<unsigned char>(text[i]) << 16;
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == text.size()) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
        out += {alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Sends `raw` as it is on a fresh connection and returns everything the server sends back
// before it closes.
std::string exchange(int port, const std::string& raw) {
    const int fd = serve_client::connect_to(port, varelune::test::NEVER_SECONDS);
    std::string got;
    if (fd >= 0) {
        serve_client::send_all(fd, raw);
        got = serve_client::read_to_close(fd);
        ::close(fd);
    }
    return got;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}
std::string json_string(std::string_view text) { return json(std::string(text)).dump(); }

// A short 16-bit mono WAV that imports cleanly.
std::vector<std::uint8_t> short_wav() {
    using namespace wav_fixtures;
    std::vector<double> samples(4410);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3 * std::sin(0.06 * static_cast<double>(i));
    return sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100, samples);
}

// A path with a NUL inside is refused by every command that takes one, with that command's own
// sentence, and nothing is read or written under the cut name.
TEST(ServeHostile, APathWithANulIsRefusedByEveryCommandThatTakesOne) {
    TempDir dir;
    const std::string take = dir.file("take.wav", short_wav());
    const std::string secret = dir.file("secret", {'s', 'e', 'c', 'r', 'e', 't'});
    const std::string nul(1, '\0');
    ServeProcess app;
    struct Case {
        const char* name;
        serve_client::HttpReply reply;
        std::string code, operation, message;
    };
    const std::string io_message = "The selected file could not be opened. Check its location and read permissions.";
    const std::string preview_message = "Choose a local WAV, MP3, M4A, AAC, FLAC, Ogg, Opus or AIFF file.";
    const Case cases[] = {
        {"preview of a file named before the NUL",
         app.command("preview_audio", hostile_request({{"sourcePath", secret + nul + ".wav"}})), "invalid_input",
         "preview_audio", preview_message},
        {"import of a WAV with another name after the NUL",
         app.command("import_audio", hostile_request({{"sourcePath", take + nul + "/etc/passwd"}})), "io", "import_audio",
         io_message},
        {"relative import with a NUL", app.command("import_audio", hostile_request({{"sourcePath", "take.wav" + nul}})), "io",
         "import_audio", io_message},
        {"page export to a name cut at the NUL",
         app.raw("write_export",
                 {{"x-destination", base64(dir.path.string() + "/out.txt" + nul + ".wav")}, {"x-render-id", ""}},
                 "RIFF"),
         "invalid_input", "export_audio", "Choose an absolute destination ending in .wav or .mp3."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reply.status, 400) << c.name << ": " << c.reply.body;
        const json body = json::parse(c.reply.body, nullptr, false);
        EXPECT_EQ(body.value("code", ""), c.code) << c.name;
        EXPECT_EQ(body.value("operation", ""), c.operation) << c.name;
        EXPECT_EQ(body.value("message", ""), c.message) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.txt"));
    // The same paths without the NUL still work.
    EXPECT_EQ(app.command("import_audio", hostile_request({{"sourcePath", take}})).status, 200);
}

// close_app answers before the process ends, and the process then ends with status 0.
TEST(ServeHostile, CloseAppRepliesBeforeTheProcessExits) {
    ServeProcess app;
    const auto reply = app.command("close_app", "");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "null");
    int status = -1;
    ASSERT_TRUE(varelune::test::wait_until([&] { return ::waitpid(app.pid(), &status, WNOHANG) != 0; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Headers a browser never sends get a refusal with a status line, not a dropped connection; a
// repeated Host or Origin is refused even when the first one is this server's.
TEST(ServeHostile, RepeatedOrOversizedHeadersAreRefusedWithAStatus) {
    ServeProcess app;
    const std::string port = std::to_string(app.port());
    const std::string self = "127.0.0.1:" + port;
    const std::string token = "x-varelune-token: " + app.token() + "\r\n";
    const std::string post = "POST /ipc/app_status HTTP/1.1\r\n";
    const std::string foreign = json_string(varelune::shell::serve::FOREIGN_REQUEST_TEXT);
    const std::string malformed = json_string(varelune::shell::serve::MALFORMED_TEXT);
    struct Case {
        const char* name;
        std::string request;
        std::string status;
        std::string body;
    };
    const Case cases[] = {
        {"own Host, then a foreign one", post + "Host: " + self + "\r\nHost: evil.example\r\n" + token + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 403 Forbidden", foreign},
        {"own Host twice", post + "Host: " + self + "\r\nHost: " + self + "\r\n" + token + "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 403 Forbidden", foreign},
        {"own Origin, then a foreign one",
         post + "Host: " + self + "\r\nOrigin: http://" + self + "\r\nOrigin: http://evil.example\r\n" + token +
             "Content-Length: 0\r\n\r\n",
         "HTTP/1.1 403 Forbidden", foreign},
        {"a web file with two Hosts", "GET /index.html HTTP/1.1\r\nHost: " + self + "\r\nHost: evil.example\r\n\r\n",
         "HTTP/1.1 403 Forbidden", foreign},
        {"headers over the limit",
         post + "Host: " + self + "\r\n" + token + "x-filler: " + std::string(70'000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large",
         json_string(varelune::shell::serve::HEADER_TOO_LARGE_TEXT)},
        {"length, then chunked",
         post + "Host: " + self + "\r\n" + token + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", malformed},
        {"chunked, then length",
         post + "Host: " + self + "\r\n" + token + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", malformed},
        {"another coding, then length",
         post + "Host: " + self + "\r\n" + token + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}",
         "HTTP/1.1 400 Bad Request", malformed},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(app.port(), c.request);
        EXPECT_EQ(status_line(reply), c.status) << c.name;
        EXPECT_EQ(body_of(reply), c.body) << c.name;
    }
    // A plain request still passes.
    EXPECT_EQ(status_line(exchange(app.port(), post + "Host: " + self + "\r\n" + token +
                                                   "Content-Length: 0\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

// write_export refuses on its header fields and the announced length, before the body: the
// client here announces a megabyte and sends none of it.
TEST(ServeHostile, WriteExportRefusesBeforeReadingTheBody) {
    TempDir dir;
    const std::string taken = dir.file("taken.wav", {'R', 'I', 'F', 'F'});
    const std::string fresh = (dir.path / "fresh.wav").string();
    ServeProcess app;
    const std::string self = "127.0.0.1:" + std::to_string(app.port());
    const auto head = [&](const std::string& fields, const std::string& length, const std::string& type) {
        return "POST /ipc/write_export HTTP/1.1\r\nHost: " + self + "\r\nx-varelune-token: " + app.token() +
               "\r\nContent-Type: " + type + "\r\nContent-Length: " + length + "\r\n" + fields + "\r\n";
    };
    const std::string raw = "application/octet-stream";
    const auto fields = [](const std::string& destination, const std::string& render) {
        return "x-destination: " + base64(destination) + "\r\nx-render-id: " + base64(render) + "\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        std::string message;
    };
    const Case cases[] = {
        {"no render id field", head("x-destination: " + base64(fresh) + "\r\n", "1000000", raw),
         "The export request is incomplete."},
        {"a JSON body", head(fields(fresh, ""), "1000000", "application/json"), "The export request carried no audio."},
        {"a render that is not loaded", head(fields(fresh, "render-999"), "1000000", raw),
         "This recording, analysis or render is no longer loaded."},
        {"another extension", head(fields(dir.path.string() + "/fresh.txt", ""), "1000000", raw),
         "Choose an absolute destination ending in .wav or .mp3."},
        {"an empty body", head(fields(fresh, ""), "0", raw), "Nothing to export: the rendered audio is empty."},
        {"a name already taken", head(fields(taken, ""), "1000000", raw),
         "That file already exists. Choose a new name; existing recordings are never overwritten."},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(app.port(), c.request);
        EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request") << c.name;
        EXPECT_EQ(json::parse(body_of(reply), nullptr, false).value("message", ""), c.message) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // A body that passes the checks is read and written.
    const auto written = app.raw("write_export", {{"x-destination", base64(fresh)}, {"x-render-id", ""}}, "RIFF");
    EXPECT_EQ(written.status, 200) << written.body;
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

// The hidden temporary files in a folder.
std::vector<std::string> temporaries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(".tmp", 0) == 0) names.push_back(name);
    }
    return names;
}

// An export killed while its temporary file exists leaves that file only until the next start;
// files the record does not name, or names but that were replaced since, are never touched.
TEST(ServeHostile, AKilledExportsTemporaryFileIsRemovedAtTheNextStart) {
    TempDir state, target;
    ::setenv("XDG_STATE_HOME", state.path.c_str(), 1);
    const std::string stray = target.file(".tmpSTRAY1", {'x'});  // on no record
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 6 && left.empty(); ++attempt) {
        ServeProcess app;
        const std::string body(64 * 1024 * 1024, 'a');
        const std::string destination = (target.path / ("take" + std::to_string(attempt) + ".wav")).string();
        auto exporting = std::async(std::launch::async, [&] {
            try {
                app.raw("write_export", {{"x-destination", base64(destination)}, {"x-render-id", ""}}, body);
            } catch (const std::exception&) {
            }
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               exporting.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            // Killed while the bytes are being written.
            const auto names = temporaries(target.path);
            const bool writing = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
                std::error_code ec;
                return name != ".tmpSTRAY1" && std::filesystem::file_size(target.path / name, ec) > 0 && !ec;
            });
            if (writing) {
                ::kill(app.pid(), SIGKILL);
                break;
            }
        }
        exporting.wait();
        left = temporaries(target.path);
        left.erase(std::remove(left.begin(), left.end(), ".tmpSTRAY1"), left.end());
    }
    ASSERT_FALSE(left.empty()) << "no export was caught with its temporary file";
    // A record whose file was replaced since: same name, another file.
    const std::string replaced = target.file(".tmpREPLC1", {'y'});
    {
        struct stat st {};
        ASSERT_EQ(::stat(replaced.c_str(), &st), 0);
        std::ofstream(state.path / "varelune" / "1-0.inflight")
            << (st.st_dev + 1) << " " << st.st_ino << " " << replaced;
    }
    ServeProcess next;
    EXPECT_EQ(next.command("app_status", "").status, 200);
    const auto after = temporaries(target.path);
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), (std::set<std::string>{".tmpSTRAY1", ".tmpREPLC1"}));
    EXPECT_TRUE(std::filesystem::is_empty(state.path / "varelune"));
    ::unsetenv("XDG_STATE_HOME");
}

// An environment variable set for the servers a test starts, removed when the test ends.
struct ScopedEnv {
    const char* name;
    ScopedEnv(const char* n, const char* value) : name(n) { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(name); }
};

// Sends `raw` and waits (at most ten seconds) for the server to end the connection; returns what
// came back, or nothing when the connection was still open at the end of the wait.
std::optional<std::string> until_closed(int fd, const std::string& raw) {
    if (!raw.empty()) ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || errno == ECONNRESET) return got;
        return std::nullopt;
    }
}

// A connection that never completes its request header is closed after the header time-out.
TEST(ServeHostile, AnIdleOrHalfSentRequestIsClosedAfterTheHeaderTimeOut) {
    ScopedEnv timeout("VARELUNE_SERVE_HEADER_TIMEOUT_MS", "300");
    ServeProcess app;
    const std::string self = "127.0.0.1:" + std::to_string(app.port());
    struct Case {
        const char* name;
        std::string sent;
    };
    const Case cases[] = {
        {"nothing sent", ""},
        {"a request line and no more", "POST /ipc/app_status HTTP/1.1\r\n"},
        {"headers without their end", "POST /ipc/app_status HTTP/1.1\r\nHost: " + self + "\r\nx-varelune-token: " +
                                          app.token() + "\r\n"},
    };
    for (const auto& c : cases) {
        const int fd = serve_client::connect_to(app.port(), varelune::test::NEVER_SECONDS);
        ASSERT_GE(fd, 0);
        const auto got = until_closed(fd, c.sent);
        ::close(fd);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, "") << c.name;
    }
    // A request sent whole is still answered.
    EXPECT_EQ(app.command("app_status", "").status, 200);
}

// The upgrade request for /events, with an optional query.
std::string upgrade(int port, const std::string& query) {
    return "GET /events" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

std::string text_frame_head(std::uint64_t length);

// A WebSocket that never sends the token is closed as late (1013, try again), one that sends
// another token as refused (1008, the token sentence): only the second tells its page that its
// address is from an earlier start. One that sent the token in its address stays open past that time.
TEST(ServeHostile, AWebSocketWithoutTheTokenIsClosed) {
    ScopedEnv timeout("VARELUNE_SERVE_TOKEN_TIMEOUT_MS", "300");
    ServeProcess app;
    struct Case {
        const char* name;
        std::string first_message;  // sent once the upgrade is answered; empty: nothing
        std::string code;           // the close frame's code, as its two bytes
        std::string_view reason;
    };
    const Case cases[] = {
        {"silent", "", std::string("\x03\xF5", 2), varelune::shell::serve::TOKEN_LATE_TEXT},
        {"another token", std::string(64, 'a'), std::string("\x03\xF0", 2), varelune::shell::serve::TOKEN_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = serve_client::connect_to(app.port(), varelune::test::NEVER_SECONDS);
        ASSERT_GE(fd, 0);
        const std::string raw = upgrade(app.port(), "");
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        // The reply to the upgrade, then one whole frame from the server (or the end of the wait).
        std::string got;
        char buf[4096];
        bool sent = c.first_message.empty();
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
            if (!sent && got.find("\r\n\r\n") != std::string::npos) {
                const std::string frame = text_frame_head(c.first_message.size()) + c.first_message;
                ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
                sent = true;
            }
            const std::string frames = body_of(got);
            if (frames.size() >= 2 && frames.size() >= 2u + static_cast<unsigned char>(frames[1])) break;
        }
        ::close(fd);
        const std::string frames = body_of(got);
        EXPECT_EQ(status_line(got), "HTTP/1.1 101 Switching Protocols");
        // A close frame: the code, then the reason.
        ASSERT_GE(frames.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x88);
        EXPECT_EQ(frames.substr(2, 2), c.code);
        EXPECT_EQ(frames.substr(4), std::string(c.reason));
    }
    {
        const int fd = serve_client::connect_to(app.port(), varelune::test::NEVER_SECONDS);
        ASSERT_GE(fd, 0);
        const std::string raw = upgrade(app.port(), "?token=" + app.token());
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        // The reply to the upgrade and the greeting, however long a busy machine takes to send them.
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            const std::string frames = body_of(got);
            if (frames.size() >= 2 && frames.size() >= 2u + static_cast<unsigned char>(frames[1])) break;
        }
        // Then well past the token's time: nothing more arrives and the socket stays open.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const std::size_t greeted = got.size();
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
        const int error = errno;
        ::close(fd);
        EXPECT_EQ(status_line(got), "HTTP/1.1 101 Switching Protocols");
        EXPECT_TRUE(n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) << "closed";
        EXPECT_EQ(got.size(), greeted) << "more than the greeting";
        const std::string frames = body_of(got);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x81);  // the greeting, no close
    }
}

// A client's masked text frame header announcing `length` bytes (the mask key is zero, so the
// payload goes as it is).
std::string text_frame_head(std::uint64_t length) {
    std::string head = "\x81";
    if (length < 126) {
        head.push_back(static_cast<char>(0x80 | length));
    } else {
        head.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    return head + std::string(4, '\0');
}

long status_kib(pid_t pid, const std::string& key);

// Sockets that never show the token cost the server no message buffer, whatever they announce,
// and each is closed as soon as it sends what no page sends (the token time-out is ten minutes
// here, so it is not what closes them).
TEST(ServeHostile, StrangersOnTheEventSocketCostNoBufferAndAreClosedAtOnce) {
    ScopedEnv timeout("VARELUNE_SERVE_TOKEN_TIMEOUT_MS", "600000");
    ServeProcess app;
    struct Case {
        const char* name;
        std::string sent;
    };
    constexpr std::uint64_t big = 15 << 20;
    const Case cases[] = {
        {"a message of 15 MiB", text_frame_head(big) + std::string(big, 'x')},
        {"a wrong token", text_frame_head(64) + std::string(64, 'f')},
        {"a token-sized message in two frames",
         "\x01\x84" + std::string(4, '\0') + "abcd" + "\x80\xFD" + std::string(4, '\0') + std::string(125, 'e')},
    };
    for (const auto& c : cases) {
        const long peak_before = status_kib(app.pid(), "VmHWM");
        std::vector<int> sockets;
        for (int i = 0; i < 20; ++i) {
            const int fd = serve_client::connect_to(app.port(), varelune::test::NEVER_SECONDS);
            ASSERT_GE(fd, 0);
            const timeval limit{varelune::test::NEVER_SECONDS, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            const std::string raw = upgrade(app.port(), "");
            ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
            char reply[129];
            ASSERT_GT(::recv(fd, reply, sizeof reply, 0), 0) << c.name;
            serve_client::send_all(fd, c.sent);  // stops where the server closed, or stopped reading
            sockets.push_back(fd);
        }
        EXPECT_LT(status_kib(app.pid(), "VmHWM") - peak_before, 64 * 1024) << c.name;
        for (int fd : sockets) {
            EXPECT_TRUE(until_closed(fd, "").has_value()) << c.name << ": still open";
            ::close(fd);
        }
    }
    EXPECT_EQ(app.command("app_status", "").status, 200);
}

// CPU time (user and system) the process, or one of its threads, has used, in clock ticks.
long cpu_ticks(pid_t pid, std::optional<pid_t> thread = std::nullopt) {
    std::ifstream stat("/proc/" + std::to_string(pid) +
                       (thread ? "/task/" + std::to_string(*thread) + "/stat" : std::string("/stat")));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    return std::stol(values.at(11)) + std::stol(values.at(12));  // utime, stime
}

// With more idle connections than the server has descriptors, the oldest strangers make room:
// the page's request is still answered and the server idles instead of spinning on accept.
TEST(ServeHostile, MoreIdleConnectionsThanDescriptorsLockNobodyOut) {
    std::optional<ServeProcess> app;
    {
        // The server inherits a lowered soft limit; this process keeps its own.
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit lowered = before;
        lowered.rlim_cur = 256;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        app.emplace();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    }
    std::vector<int> idle;
    for (int i = 0; i < 400; ++i) {
        const int fd = serve_client::connect_to(app->port(), varelune::test::NEVER_SECONDS);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // The first connection is closed once the server has met its cap.
    EXPECT_TRUE(until_closed(idle.front(), "").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long start = cpu_ticks(app->pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpu_ticks(app->pid()) - start, ::sysconf(_SC_CLK_TCK) / 4) << "busy while idle connections wait";
    const std::string self = "127.0.0.1:" + std::to_string(app->port());
    EXPECT_EQ(status_line(exchange(app->port(), "POST /ipc/app_status HTTP/1.1\r\nHost: " + self +
                                                    "\r\nx-varelune-token: " + app->token() +
                                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
    for (int fd : idle) ::close(fd);
}

// A line of /proc/PID/status in kibibytes ("VmRSS", "VmHWM").
long status_kib(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// A JSON call's body holding `count` empty objects beside the request: tens of bytes of value
// tree for each three bytes of text.
std::string many_empty_objects(std::string_view request, std::size_t count) {
    std::string body = "{\"request\":" + std::string(request) + ",\"pad\":[";
    body.reserve(body.size() + 3 * count + 2);
    for (std::size_t i = 0; i < count; ++i) body += i ? ",{}" : "{}";
    return body + "]}";
}

// A JSON body is parsed on the task pool, never by the thread that serves every connection, and
// no further than its command could use: millions of empty objects are refused with the
// invalid-JSON text without building their tree, and a command that takes no arguments answers
// without parsing its body at all.
TEST(ServeHostile, AJsonBodyIsParsedOffTheServingThreadAndOnlyAsFarAsItsCommandCanUse) {
    ServeProcess app;
    const std::string status_reply = app.command("app_status", "").body;
    const std::string import = R"({"sourcePath":"/nowhere/take.wav"})";
    const std::string tune =
        R"({"analysisId":"analysis-999","settings":{"profile":"natural","preserveFormants":false,)"
        R"("preserveVibrato":false,"keyOverride":null,"correctionAmount":1.0,"correctionSpeedMs":0.0,"noteOverrides":[]}})";
    const std::string many = many_empty_objects(import, 6'000'000);  // 18 MB
    const auto unreadable = [](const char* command) {
        return json_string("invalid args for command `" + std::string(command) + "`: the arguments are not valid JSON");
    };
    // The thread that serves the connections: the process's first.
    const auto serving_ticks = [&] { return cpu_ticks(app.pid(), app.pid()); };
    const long peak_before = status_kib(app.pid(), "VmHWM");
    struct Case {
        const char* name;
        const char* command;
        std::string body;
        int status;
        std::string reply;  // empty: the command's own error object
        long serving_limit;  // clock ticks the serving thread may spend on it, reading included
    };
    const long second = ::sysconf(_SC_CLK_TCK);
    const Case cases[] = {
        // Refused within a few values; building the tree took seconds of the serving thread.
        {"many values to a one-field request", "import_audio", many, 400, unreadable("import_audio"), second},
        {"many values to the largest request", "tune_audio", many_empty_objects(tune, 6'000'000), 400,
         unreadable("tune_audio"), second},
        {"many values to a command without arguments", "app_status", many, 200, status_reply, second},
        {"broken JSON to a command without arguments", "app_status", "{\"request\":", 200, status_reply, second},
        // Within the tune request's budget: parsed whole, on the pool, and answered by the command.
        {"half a million values the request allows", "tune_audio", many_empty_objects(tune, 500'000), 400, "",
         second / 10},
    };
    for (const auto& c : cases) {
        const long before = serving_ticks();
        const auto reply = app.command(c.command, c.body);
        EXPECT_LT(serving_ticks() - before, c.serving_limit) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.reply.empty()) {
            // The command's own answer: an error object about the analysis it cannot find.
            EXPECT_TRUE(json::parse(reply.body, nullptr, false).contains("code")) << c.name << ": " << reply.body;
        } else {
            EXPECT_EQ(reply.body, c.reply) << c.name;
        }
    }
    // The trees it would have built take hundreds of megabytes.
    EXPECT_LT(status_kib(app.pid(), "VmHWM") - peak_before, 250 * 1024);
    EXPECT_EQ(app.command("app_status", "").status, 200);
}

// A 32-bit float stereo WAV of `frames` frames at 96 kHz, a quiet sine, written by hand: large
// fixtures are quicker this way than through a library.
std::vector<std::uint8_t> float_wav(std::uint32_t frames) {
    std::vector<std::uint8_t> out;
    const auto u32 = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const std::uint32_t data = frames * 8;
    out.reserve(44 + data);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(96'000);
    u32(96'000 * 8);
    u16(8);
    u16(32);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (std::uint32_t f = 0; f < frames; ++f) {
        const float v = 0.2f * static_cast<float>(std::sin(0.03 * f));
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
        u32(bits);
    }
    return out;
}

// A session file of a short lead and `backing` as its backing track, assembled by hand.
std::string session_with_backing(const TempDir& dir, const std::vector<std::uint8_t>& backing) {
    const auto lead = session_fixtures::wav(0.5);
    varelune::models::Manifest manifest;
    manifest.audio = session_fixtures::metadata_of(lead, "lead.wav");
    return dir.file("song.vlsession", session_fixtures::assemble("VOXSES01", varelune::models::to_compact_json(manifest),
                                                                 {lead, {}, backing}));
}

// Replies of stored bytes share them (a recording, an imported harmony file, a prepared
// session's backing): ten left unread cost no copy each, and each connection is closed at the
// write time-out, however long its reader stays silent.
TEST(ServeHostile, UnreadLargeRepliesShareTheStoredBytesAndEndAtTheWriteTimeOut) {
    // Short enough to keep the test short, long enough that the reader which keeps up below gets
    // its 32 MB inside the deadline on a machine busy with twice its cores' work (0.5 s and then 2 s
    // were cut off there).
    ScopedEnv timeout("VARELUNE_SERVE_WRITE_TIMEOUT_MS", "8000");
    // The server must end each unread reply by its deadline, and send a whole one to a reader that
    // keeps up within it: wall-clock promises, which a machine this late cannot show.
    constexpr std::chrono::milliseconds late_timer{3000};
    const varelune::test::Lateness lateness;
    TempDir dir;
    const std::vector<std::uint8_t> wav = float_wav(4'000'000);  // 32 MB
    const std::string take = dir.file("take.wav", wav);
    ServeProcess app;
    const auto imported = app.command("import_audio", hostile_request({{"sourcePath", take}}));
    ASSERT_EQ(imported.status, 200) << imported.body;
    const std::string asset = json::parse(imported.body).at("assetId");
    ASSERT_EQ(app.command("import_harmony_file", hostile_request({{"fileId", "h"}, {"sourcePath", take}})).body, "null");
    const auto prepared = app.command("prepare_session", hostile_request({{"path", session_with_backing(dir, wav)}}));
    ASSERT_EQ(prepared.status, 200) << prepared.body;
    const std::string ticket = json::parse(prepared.body).at("ticket");
    struct Case {
        const char* command;
        std::string call;
    };
    const Case cases[] = {
        {"original_audio", hostile_request({{"assetId", asset}})},
        {"harmony_file_audio", hostile_request({{"fileId", "h"}})},
        {"prepared_backing", hostile_request({{"ticket", ticket}})},
    };
    for (const auto& c : cases) {
        const std::string head = "POST /ipc/" + std::string(c.command) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(app.port()) + "\r\nx-varelune-token: " + app.token() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(c.call.size()) + "\r\n\r\n" + c.call;
        const long resident_before = status_kib(app.pid(), "VmRSS");
        std::vector<int> readers;
        for (int i = 0; i < 10; ++i) {
            // A small receive buffer, so that what the kernels hold stays far below the reply.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int small = 64 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            const timeval limit{varelune::test::NEVER_SECONDS, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(app.port()));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            // The reply has started: its status line is here; the rest stays unread for now.
            char start[16];
            ASSERT_EQ(::recv(fd, start, sizeof start, MSG_WAITALL), static_cast<ssize_t>(sizeof start)) << c.command;
            EXPECT_EQ(std::string(start, 12), "HTTP/1.1 200") << c.command;
            readers.push_back(fd);
        }
        const long grown_kib = status_kib(app.pid(), "VmRSS") - resident_before;
        EXPECT_LT(grown_kib, static_cast<long>(3 * wav.size() / 1024))
            << c.command << ": ten replies of a " << wav.size() / 1024 << " KiB file";
        // Past every reply's write deadline (8 s, and a second per 16 MiB: 10 s here), with room
        // for a late timer, so that the reads below find each reply already ended.
        std::this_thread::sleep_for(std::chrono::seconds(13));
        if (lateness.beyond(late_timer)) {
            for (int fd : readers) ::close(fd);
            GTEST_SKIP() << lateness.not_measured(late_timer, "the write deadline's timer may be late");
        }
        for (int fd : readers) {
            // What the socket buffers held, then the end: never the whole reply.
            const auto rest = until_closed(fd, "");
            ::close(fd);
            ASSERT_TRUE(rest.has_value()) << c.command << ": still open";
            EXPECT_LT(rest->size(), wav.size()) << c.command;
        }
        // A reader that keeps up gets the stored bytes exactly.
        const auto whole = app.command(c.command, c.call);
        EXPECT_EQ(whole.status, 200) << c.command;
        EXPECT_TRUE(whole.body == std::string(wav.begin(), wav.end())) << c.command;
    }
}

}  // namespace
