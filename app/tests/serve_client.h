#pragma once
// Drives `varelune --serve` from a test: starts the built program on a free loopback port, reads
// the address it prints, and sends commands the way the page does (POST /ipc/<command> with the
// run's token). Blocking and minimal: one connection per request, "Connection: close".
//
//     ServeProcess app;                       // VARELUNE_BINARY --serve --port 0
//     auto reply = app.command("import_audio", R"({"request":{"sourcePath":"/tmp/a.wav"}})");
//     EXPECT_EQ(reply.status, 200);

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace serve_client {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    std::vector<std::uint8_t> bytes() const { return {body.begin(), body.end()}; }
};

inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A connection to 127.0.0.1:port whose reads give up after `seconds` (a server that never
// answers fails the test instead of hanging the run); -1 when it cannot connect.
inline int connect_to(int port, long seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of `bytes`; false when the connection stops taking them (closed by the server, or it
// stopped reading until the send timeout).
inline bool send_all(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything the server sends until it closes the connection (or the read timeout).
inline std::string read_to_close(int fd) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// Sends one request to 127.0.0.1:port and reads the whole reply.
inline HttpReply http(int port, const std::string& method, const std::string& target,
                      const std::map<std::string, std::string>& headers, const std::string& body) {
    // The header is made before connecting and the body sent as it is, never copied behind it:
    // the server gives a connection 10 s to deliver its header, and copying a body of 128 MiB on a
    // loaded machine can take longer than that.
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    const int fd = connect_to(port, varelune::test::NEVER_SECONDS);
    if (fd < 0) throw std::runtime_error("connect");
    send_all(fd, head);
    send_all(fd, body);
    // The header is read first; a body with a Content-Length is then received straight into one
    // buffer of that size (no growing, no copy out), so a large reply is timed as the server sends it.
    std::string head_in;
    std::size_t end = std::string::npos;
    char buf[65536];
    while (end == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        const std::size_t searched = head_in.size() < 3 ? 0 : head_in.size() - 3;
        head_in.append(buf, static_cast<std::size_t>(n));
        end = head_in.find("\r\n\r\n", searched);
    }
    if (end == std::string::npos) {
        ::close(fd);
        throw std::runtime_error("no reply");
    }

    HttpReply reply;
    const std::size_t line_end = head_in.find("\r\n");
    reply.status = std::stoi(head_in.substr(head_in.find(' ') + 1, 3));
    for (std::size_t pos = line_end + 2; pos < end;) {
        const std::size_t eol = head_in.find("\r\n", pos);
        const std::string line = head_in.substr(pos, eol - pos);
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[lower(line.substr(0, colon))] = value;
        pos = eol + 2;
    }
    const std::size_t early = head_in.size() - (end + 4);  // body bytes that came with the header
    const std::string length_field = reply.header("content-length");
    const bool chunked = lower(reply.header("transfer-encoding")) == "chunked";
    if (!chunked && !length_field.empty()) {
        const std::size_t length = std::stoull(length_field);
        reply.body.resize(length);
        std::size_t got = std::min(early, length);
        std::memcpy(reply.body.data(), head_in.data() + end + 4, got);
        while (got < length) {
            const ssize_t n = ::recv(fd, reply.body.data() + got, length - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        reply.body.resize(got);  // a reply cut short keeps what arrived
        ::close(fd);
        return reply;
    }

    // No length: the body runs to the end of the connection.
    std::string payload = head_in.substr(end + 4);
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        payload.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (chunked) {
        std::string joined;
        for (std::size_t pos = 0;;) {
            const std::size_t eol = payload.find("\r\n", pos);
            const std::size_t size = std::stoul(payload.substr(pos, eol - pos), nullptr, 16);
            if (size == 0) break;
            joined.append(payload, eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        payload = std::move(joined);
    }
    reply.body = std::move(payload);
    return reply;
}

// One `varelune --serve --port 0` for the lifetime of the object.
class ServeProcess {
public:
    // `environment`: "NAME=value" entries that replace or add to this process's environment.
    // `stderr_file`, when given, receives the program's standard error (appended).
    explicit ServeProcess(std::vector<std::string> extra_args = {}, std::string binary = VARELUNE_BINARY,
                          std::vector<std::string> environment = {}, std::string stderr_file = {}) {
        // Prepared before the fork: the child only calls exec.
        std::vector<std::string> args = {binary, "--serve", "--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('=') + 1);
            const bool replaced = std::any_of(environment.begin(), environment.end(),
                                              [&](const std::string& own) { return own.rfind(name, 0) == 0; });
            if (!replaced) environment.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (!stderr_file.empty()) {
                const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (err >= 0) ::dup2(err, STDERR_FILENO);
            }
            ::execve(binary.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdout_ = ::fdopen(out[0], "r");
        if (!read_address()) throw std::runtime_error("varelune --serve printed no address");
    }
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;
    ~ServeProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (stdout_ != nullptr) std::fclose(stdout_);
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

    // After the program replaced itself (a restart after an update): reads on until the new image
    // prints its address, and talks to that from then on. False when the output ends first.
    bool follow_restart() { return read_address(); }

    // The server's resident memory in KiB (VmRSS), or -1: lets a test see that a long job is
    // under way without sending anything that could race with it.
    long resident_kb() const {
        FILE* status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
        if (status == nullptr) return -1;
        long kb = -1;
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(status);
        return kb;
    }
    const std::string& token() const { return token_; }

    // A command with JSON arguments, e.g. R"({"request":{...}})"; "" sends no body.
    HttpReply command(const std::string& name, const std::string& json_args) const {
        return http(port_, "POST", "/ipc/" + name,
                    {{"x-varelune-token", token_}, {"Content-Type", "application/json"}}, json_args);
    }

    // A command with a raw byte body and header fields, as write_export and stage_backing are sent.
    HttpReply raw(const std::string& name, std::map<std::string, std::string> headers, const std::string& body) const {
        headers["x-varelune-token"] = token_;
        headers["Content-Type"] = "application/octet-stream";
        return http(port_, "POST", "/ipc/" + name, headers, body);
    }

    // Only the head of a raw command announcing a body of `length` bytes, none of which is sent:
    // what the server answers before reading a body it would refuse.
    HttpReply announce(const std::string& name, std::map<std::string, std::string> headers,
                       std::uint64_t length) const {
        headers["x-varelune-token"] = token_;
        headers["Content-Type"] = "application/octet-stream";
        std::string head = "POST /ipc/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n";
        for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        head += "\r\n";
        const int fd = connect_to(port_, varelune::test::NEVER_SECONDS);
        if (fd < 0) throw std::runtime_error("connect");
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        std::string raw;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            raw.append(buf, static_cast<std::size_t>(n));
            if (raw.find("\r\n\r\n") != std::string::npos) {
                const auto cl = lower(raw).find("content-length: ");
                if (cl != std::string::npos) {
                    const std::size_t want = std::stoul(raw.substr(cl + 16));
                    if (raw.size() >= raw.find("\r\n\r\n") + 4 + want) break;
                }
            }
        }
        ::close(fd);
        HttpReply reply;
        const std::size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) throw std::runtime_error("no reply");
        reply.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
        reply.body = raw.substr(end + 4);
        return reply;
    }

private:
    // "Varelune is serving on http://127.0.0.1:PORT/#token=TOKEN"
    // (parsed by hand: std::regex trips GCC 12's uninitialised-use warning under sanitizers)
    bool read_address() {
        const std::string prefix = "Varelune is serving on http://127.0.0.1:";
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, stdout_) != nullptr) {
            const std::string line(buffer);
            const std::size_t at = line.find(prefix);
            const std::size_t marker = line.find("/#token=");
            if (at == std::string::npos || marker == std::string::npos) continue;
            port_ = std::stoi(line.substr(at + prefix.size(), marker - at - prefix.size()));
            token_ = line.substr(marker + 8);
            token_.erase(token_.find_last_not_of("\r\n") + 1);
            return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
    int port_ = 0;
    std::string token_;
};

// A page's WebSocket at /events, read one text message at a time: events and progress-channel
// messages as the server sends them ({"seq":…} first, then {"channel":id,"payload":…} and so on).
class EventListener {
public:
    // `page`, when given, is the id the page names itself with.
    EventListener(int port, const std::string& token, const std::string& page = {}) : fd_(connect_to(port, varelune::test::NEVER_SECONDS)) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string query = page.empty() ? "" : "&page=" + page;
        const std::string request = "GET /events?token=" + token + query + " HTTP/1.1\r\nHost: " + host +
                                    "\r\nOrigin: http://" + host +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("send");
        }
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c = 0;
            if (::recv(fd_, &c, 1, 0) != 1) throw std::runtime_error("no upgrade");
            head.push_back(c);
        }
        if (head.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("refused: " + head);
    }
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;
    ~EventListener() { ::close(fd_); }

    // The next text message; waits up to `seconds`, then throws.
    std::string next(long seconds = 600) {
        timeval tv{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            const auto head = take(2);
            const int opcode = static_cast<unsigned char>(head[0]) & 0x0f;
            std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
            if (length == 126 || length == 127) {
                const auto more = take(length == 126 ? 2 : 8);
                length = 0;
                for (char c : more) length = (length << 8) | static_cast<unsigned char>(c);
            }
            std::string payload = take(static_cast<std::size_t>(length));
            if (opcode == 1) return payload;
            if (opcode == 8) throw std::runtime_error("closed");
        }
    }

private:
    std::string take(std::size_t count) {
        std::string out(count, '\0');
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::recv(fd_, out.data() + done, count - done, 0);
            if (n <= 0) throw std::runtime_error("no message");
            done += static_cast<std::size_t>(n);
        }
        return out;
    }
    int fd_;
};

}  // namespace serve_client
