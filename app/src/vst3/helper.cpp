/*
 * Shared plumbing for plug-in jobs: the module's two error forms, finding the helper program
 * beside the running program, checking a plug-in state text, listing the bundle folders,
 * whole-file reads and writes through POSIX calls that retry on EINTR, and checks of the WAV a
 * helper wrote against its input. wait_for drives a started Child to its end, polling until it
 * exits or its time limit passes; on the limit or a poll error it kills the child and waits for
 * it. None of these functions keeps state between calls.
 */
#include "vst3/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace varelune::vst3 {

namespace fs = std::filesystem;

AppError io(std::string_view failure) {
    return AppError::io(std::string(OPERATION), "Plugin operation failed: " + std::string(failure));
}

AppError fail(std::string_view sentence) {
    return AppError::invalid_input(std::string(OPERATION), std::string(sentence));
}

AppResult<fs::path> helper(Platform& platform) {
    auto folder = platform.program_folder();
    if (!folder.ok()) return io(folder.error());
    fs::path path = *folder / HELPER_NAME;
    // Passing an error_code makes a failed status lookup, such as a folder without search
    // permission, return false instead of throwing, so it is reported as the helper missing.
    std::error_code error;
    // A directory or a dangling link counts as missing, like no file at all.
    if (!fs::is_regular_file(path, error)) return fail(HELPER_MISSING);
    return path;
}

AppResult<void> validate(std::string_view text) {
    // Checked before parsing, so an oversized text is refused without being parsed; a text of
    // exactly MAX_STATE_BYTES passes.
    if (text.size() > MAX_STATE_BYTES) return fail(STATE_TOO_LARGE);
    // With no callback and exceptions off, malformed JSON yields a discarded value instead of
    // throwing.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return fail(STATE_INVALID);
    // Valid JSON that is not an object, such as an array or a number, counts as incomplete rather
    // than invalid.
    if (!parsed.is_object()) return fail(STATE_INCOMPLETE);
    for (const char* key : {"classId", "component", "controller"}) {
        const auto it = parsed.find(key);
        // A key that is missing or whose value is not a string, such as a null "component", gives
        // STATE_INCOMPLETE.
        if (it == parsed.end() || !it->is_string()) return fail(STATE_INCOMPLETE);
    }
    return {};
}

std::vector<fs::path> plugin_folders() {
    std::vector<fs::path> folders;
    // Once the variable is set, even to an empty value, only its folders are searched: "" or ":"
    // gives an empty list and no default folders.
    if (const char* list = std::getenv("VARELUNE_VST3_PATH")) {
        std::string_view rest(list);
        while (true) {
            const auto colon = rest.find(':');
            const auto part = rest.substr(0, colon);
            // Empty parts are skipped: "/a::/b:" gives /a and /b.
            if (!part.empty()) folders.emplace_back(std::string(part));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return folders;
    }
    // The helper's own order, so that both find the same "Nectar 4".
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.push_back(fs::path(home) / ".vst3");
    }
    folders.emplace_back("/usr/lib/vst3");
    folders.emplace_back("/usr/local/lib/vst3");
    return folders;
}

std::string first_chars(std::string_view text, std::size_t chars) {
    std::size_t i = 0;
    // Each pass takes one lead byte plus its continuation bytes, so the cut never splits a code
    // point: "héllo" with chars 2 returns "hé", three bytes.
    for (std::size_t count = 0; i < text.size() && count < chars; ++count) {
        ++i;
        // Continuation bytes belong to the code point just begun.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

PlatformResult<std::vector<std::uint8_t>> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    // Read straight into a buffer of the file's size: a rendered song is tens of MiB, which a
    // buffer grown piece by piece copied over and over.
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    // When fstat fails or reports size 0, as for a pipe, the buffer stays empty and the loop
    // starts by probing.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    std::array<std::uint8_t, 4096> probe{};
    while (true) {
        // Once full, read a little past the end first: growing the buffer of a file that has
        // ended would fill and copy a song's worth of bytes only to find nothing more.
        const bool full = done == bytes.size();
        const ssize_t got = full ? ::read(fd, probe.data(), probe.size()) : ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return error;
        }
        if (got == 0) break;
        if (full) {
            // Doubling with a 64 KiB floor: a 100-byte file reported as empty grows to 65536 bytes
            // on its first probe, takes the probe's bytes at `done`, then reads into the buffer
            // until end of file.
            bytes.resize(std::max<std::size_t>(2 * bytes.size(), 1 << 16));
            std::memcpy(bytes.data() + done, probe.data(), static_cast<std::size_t>(got));
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Trimmed to the bytes actually read, which also covers a file that shrank after fstat.
    bytes.resize(done);
    return bytes;
}

PlatformResult<bool> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // O_TRUNC replaces any earlier content; mode 0600 applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t done = 0;
    // Looped because write may take fewer bytes than offered; an empty span still creates or
    // empties the file, which run relies on for host.log.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(put);
    }
    // A close error is reported as well, since a write failure can first surface at close.
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return true;
}

PlatformResult<bool> write_file(const fs::path& path, std::string_view text) {
    return write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string read_text_or_empty(const fs::path& path) {
    auto bytes = read_file(path);
    // Any read error becomes empty text, so callers cannot tell a missing file from an empty one.
    if (!bytes.ok()) return {};
    return std::string(bytes->begin(), bytes->end());
}

std::vector<std::string_view> log_lines(std::string_view log) {
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const auto end = log.find('\n');
        std::string_view line = log.substr(0, end);
        // A final "\n" leaves nothing, so no empty last line follows, but "a\n\nb" gives "a", ""
        // and "b"; "x\r\n" gives just "x".
        log = end == std::string_view::npos ? std::string_view() : log.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

std::uint64_t wav_frames(const processing::codec::Header& header) {
    // Zero channels give zero frames rather than a division by zero.
    return header.channels == 0 ? 0 : header.channel_samples / header.channels;
}

bool holds_data(const processing::codec::Header& header, std::uint64_t size) {
    // data_bytes is widened first so that the sum is taken in 64 bits.
    return header.data_offset + static_cast<std::uint64_t>(header.data_bytes) <= size;
}

bool is_helper_output(const processing::codec::Header& out, std::uint64_t file_size, std::uint32_t rate,
                      std::uint64_t frames) {
    // The rate and frame count come from the input render's header, so the output must match it in
    // length as well as format.
    return out.channels == 2 && out.kind == processing::codec::SampleKind::Float && out.bits_per_sample == 32 &&
           out.container_bytes == 4 && out.sample_rate == rate && wav_frames(out) == frames &&
           holds_data(out, file_size);
}

bool all_finite(std::span<const std::uint8_t> bytes, const processing::codec::Header& header) {
    // render_audio calls this only after is_helper_output has accepted the header.
    return finite_floats(bytes.subspan(static_cast<std::size_t>(header.data_offset),
                                       static_cast<std::size_t>(header.channel_samples * 4)));
}

bool finite_floats(std::span<const std::uint8_t> samples) {
    // Trailing bytes short of a whole sample are ignored; memcpy reads each float without an
    // aligned access, and any NaN or infinity fails.
    const std::size_t count = samples.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        float sample = 0.0f;
        std::memcpy(&sample, samples.data() + i * 4, 4);
        if (!std::isfinite(sample)) return false;
    }
    return true;
}

PlatformResult<RunEnd> wait_for(Child& child, std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        auto state = child.poll();
        if (!state.ok()) {
            child.kill_and_wait();
            return std::move(state).error();
        }
        // Checked before the clock, so a child that has ended by the poll that also crosses the
        // limit counts as finished.
        if (*state) return RunEnd{false, **state};
        // Measured on the steady clock from the first poll; the last sleep can overshoot the limit
        // by up to one interval.
        if (std::chrono::steady_clock::now() - start > limit) {
            child.kill_and_wait();
            return RunEnd{true, {}};
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace varelune::vst3
