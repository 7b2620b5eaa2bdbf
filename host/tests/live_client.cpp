/*
 * Implements the test side of the helper's "stream.sock" protocol, together with the display
 * helpers for tests that open windows. StreamServer listens in the job directory and accepts one
 * connection. Each request is two native uint32 words (command, argument) followed by a payload,
 * and each reply is (status, length) followed by that many bytes. The process helpers lay out
 * planar float blocks and decode the reply as a latency followed by both channels. VirtualDisplay
 * runs xdotool and ImageMagick through the shell against its Xvfb server, and sends
 * WM_DELETE_WINDOW through Xlib.
 */
#include "live_client.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace varelune::host::testing {

StreamServer::StreamServer(const std::string& directory) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/stream.sock";
    // The zeroed address together with the size minus one keeps sun_path terminated even when a
    // long path is cut. A backlog of 1 suffices, since only the helper connects.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
}

StreamServer::~StreamServer() {
    close();
    if (listener_ >= 0) ::close(listener_);
}

bool StreamServer::accept() {
    pollfd ready{listener_, POLLIN, 0};
    // Poll returns 0 once kNeverLimit passes, so a helper that never connects makes accept()
    // return false instead of blocking the test.
    if (::poll(&ready, 1, static_cast<int>(kNeverLimit.count())) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

void StreamServer::send(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE. The loop then
        // stops, and the broken connection shows up in the next reply().
        const ssize_t sent = ::send(connection_, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

void StreamServer::request(std::uint32_t command, std::uint32_t argument, const std::string& payload) {
    const std::uint32_t header[2] = {command, argument};
    send(header, sizeof header);
    send(payload.data(), payload.size());
}

namespace {

// Keeps reading until `size` bytes have arrived. It fails on a kNeverLimit timeout, on an error,
// or when recv returns 0 because the peer closed.
bool readAll(int socket, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd ready{socket, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(kNeverLimit.count())) != 1) return false;
        const ssize_t got = ::recv(socket, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

Reply StreamServer::reply() {
    Reply result;
    std::uint32_t header[2];
    if (!readAll(connection_, header, sizeof header)) return result;
    result.status = header[0];
    result.payload.resize(header[1]);
    // A reply cut short keeps its status but leaves received false, so tests can tell it apart
    // from a complete zero-status reply.
    if (header[1] > 0 && !readAll(connection_, result.payload.data(), header[1])) return result;
    result.received = true;
    return result;
}

void StreamServer::endWriting() { ::shutdown(connection_, SHUT_WR); }

void StreamServer::close() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
}

std::string update(const std::string& job, const nlohmann::json& graph) {
    return nlohmann::json{{"job", job}, {"graph", graph}}.dump();
}

// Lays out a's samples and then b's, as raw native floats.
std::string floats(const std::vector<float>& a, const std::vector<float>& b) {
    std::string bytes(reinterpret_cast<const char*>(a.data()), a.size() * sizeof(float));
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size() * sizeof(float));
    return bytes;
}

Processed decode(const Reply& reply, std::size_t frames) {
    Processed result;
    result.reply = reply;
    // The payload must be 4 latency bytes plus two channels of 4-byte floats. For example, 256
    // frames means 4 + 2048 = 2052 bytes. Anything else leaves latency 0 and the channels empty,
    // with only the reply kept.
    if (!reply.received || reply.status != 0 || reply.payload.size() != 4 + 8 * frames) return result;
    std::memcpy(&result.latency, reply.payload.data(), 4);
    result.left.resize(frames);
    result.right.resize(frames);
    std::memcpy(result.left.data(), reply.payload.data() + 4, 4 * frames);
    std::memcpy(result.right.data(), reply.payload.data() + 4 + 4 * frames, 4 * frames);
    return result;
}

Processed process(StreamServer& server, const std::vector<float>& left, const std::vector<float>& right) {
    server.request(1, static_cast<std::uint32_t>(left.size()), floats(left, right));
    return decode(server.reply(), left.size());
}

Processed processWithKey(StreamServer& server, const std::vector<float>& left, const std::vector<float>& right,
                         const std::vector<float>& keyLeft, const std::vector<float>& keyRight) {
    server.request(6, static_cast<std::uint32_t>(left.size()), floats(left, right) + floats(keyLeft, keyRight));
    return decode(server.reply(), left.size());
}

Processed processAt(StreamServer& server, double seconds, const std::vector<float>& left,
                    const std::vector<float>& right) {
    // The song position goes first as an 8-byte double, ahead of the samples.
    std::string payload(reinterpret_cast<const char*>(&seconds), sizeof seconds);
    server.request(7, static_cast<std::uint32_t>(left.size()), payload + floats(left, right));
    return decode(server.reply(), left.size());
}

void LiveSession::start(const std::string& mode, const std::string& rate,
                        const std::map<std::string, std::string>& environment) {
    // The socket is created before the helper starts, so it already exists when the helper
    // connects. If accept fails, handshake stays unreceived.
    server = std::make_unique<StreamServer>(job.path());
    running = startOrrinex({mode, job.path(), rate}, job.path(), environment);
    if (server->accept()) handshake = server->reply();
}

bool waitForFile(const JobDirectory& job, const std::string& name) {
    return waitUntil([&] { return std::filesystem::exists(job.file(name)); });
}

const VirtualDisplay& processDisplay() {
    // Built on first use and destroyed at process exit. C++ makes its initialisation thread-safe.
    static const VirtualDisplay display;
    return display;
}

std::string VirtualDisplay::run(const std::string& command) const {
    // Stderr is discarded, so a failed tool yields empty output, just as it does when popen fails.
    const std::string line = "DISPLAY=" + name() + " " + command + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

std::string VirtualDisplay::window(const std::string& title, const std::function<bool()>& gone) const {
    std::string found;
    waitUntil([&] {
        // The anchored pattern matches the whole title only. Of several ids printed one per line,
        // the first is kept, and none gives an empty string.
        found = run("xdotool search --onlyvisible --name '^" + title + "$'");
        return !found.empty() || (gone && gone());
    });
    return found.substr(0, found.find('\n'));
}

void VirtualDisplay::click(const std::string& window, int x, int y) const {
    run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

void VirtualDisplay::drag(const std::string& window, int x, int y, int dx, int dy) const {
    constexpr int kSteps = 8;
    std::string command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
                          " sleep 0.1 mousedown 1 sleep 0.1";
    for (int step = 0; step < kSteps; ++step) {
        // Each step moves by an integer share, so any remainder is dropped. For example, dy 80
        // moves 10 per step, while dy 84 also moves 10 and covers 80 in all.
        command += " mousemove_relative -- " + std::to_string(dx / kSteps) + " " + std::to_string(dy / kSteps) + " sleep 0.05";
    }
    run(command + " sleep 0.1 mouseup 1");
}

void VirtualDisplay::requestClose(const std::string& window) const {
    Display* display = XOpenDisplay(name().c_str());
    if (display == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Parses the decimal window id that xdotool prints.
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // Pushes the queued event out before the private connection is closed.
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace varelune::host::testing
