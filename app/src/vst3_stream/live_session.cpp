/*
 * Implements a session's request and reply over the helper socket. A request is an 8-byte header
 * (command, argument) followed by any payload pieces, all sent in one write. The reply header
 * holds a status and a length; the length is checked against the caller's limit before the payload
 * is read into the caller's buffer, and a nonzero status turns that payload into the error text.
 * Socket failures shut the connection down so later exchanges fail instead of reading stray bytes.
 * The file also holds the error constructors, report parsing, the zeroing of non-finite samples
 * and the session's ordered teardown.
 */
#include "vst3_stream/live_session.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "models/json_bytes.h"
#include "models/json_text.h"

namespace varelune::vst3_stream {

// Headers are copied into and out of integers with memcpy, so the native byte order must match the
// wire order.
static_assert(std::endian::native == std::endian::little, "the socket frames are little-endian");

AppError io(std::string_view failure) {
    return AppError::invalid_input(std::string(OPERATION), "Vocal chain audio connection: " + std::string(failure));
}

AppError fail(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}

// A reply that does not parse as a GraphReport is reported with the io prefix.
AppResult<GraphReport> read_report(std::span<const std::uint8_t> bytes) {
    auto report = models::read_json_bytes<GraphReport>(bytes);
    if (!report.ok()) return io(report.error());
    return std::move(report).value();
}

AppResult<GraphReport> read_report(std::string_view text) {
    return read_report(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

LiveSession::LiveSession(std::unique_ptr<Connection> connection, std::unique_ptr<vst3::Child> helper,
                         vst3::JobFolder folder)
    : socket(std::move(connection)), child(std::move(helper)), job_dir(std::move(folder)) {}

// Without these resets, members would be destroyed in reverse declaration order, and job_dir would
// go before child and socket. The resets kill the helper and close the socket before the folder is
// removed.
LiveSession::~LiveSession() {
    if (child) child->kill_and_wait();
    socket.reset();
    child.reset();
}

namespace {

// The helper's message, its invalid UTF-8 sequences replaced by U+FFFD.
std::string lenient_text(std::span<const std::uint8_t> bytes) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t length = models::utf8_sequence_length(raw, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(raw.substr(i, length));
            i += length;
        }
    }
    return text;
}

// A failure that leaves the connection out of step: nothing after it may read the rest of this
// reply as the start of the next.
AppError lost(Connection& connection, AppError error) {
    connection.shut_down();
    return error;
}

}  // namespace

AppResult<void> exchange_into(LiveSession& session, std::uint32_t command, std::uint32_t argument,
                              std::span<const std::span<const std::uint8_t>> payload, std::uint64_t limit,
                              std::vector<std::uint8_t>& reply, std::size_t offset) {
    // The lock covers the write and the whole reply, so exchanges from different threads never
    // interleave on the socket.
    const std::lock_guard held(session.socket_lock);
    Connection& connection = *session.socket;
    std::array<std::uint8_t, 8> header{};
    std::memcpy(header.data(), &command, 4);
    std::memcpy(header.data() + 4, &argument, 4);
    // The header and every piece in one write, so a small block costs one system call.
    std::array<std::span<const std::uint8_t>, 8> pieces{};
    // The header takes one of the eight slots, so at most seven payload pieces fit.
    if (payload.size() + 1 > pieces.size()) return io("too many pieces in one request");
    pieces[0] = header;
    for (std::size_t i = 0; i < payload.size(); ++i) pieces[i + 1] = payload[i];
    if (auto written = connection.write(std::span(pieces.data(), payload.size() + 1)); !written.ok()) {
        return lost(connection, io(written.error()));
    }
    if (auto read = connection.read(header); !read.ok()) return lost(connection, io(read.error()));
    std::uint32_t status = 0;
    std::uint32_t length = 0;
    std::memcpy(&status, header.data(), 4);
    std::memcpy(&length, header.data() + 4, 4);
    // The announced payload is still unread in the socket, so the connection is shut down rather
    // than skipped.
    if (length > limit) return lost(connection, fail(OVERSIZED));
    // Resizing keeps the first offset bytes the caller placed in front.
    reply.resize(offset + length);
    if (auto read = connection.read(std::span(reply).subspan(offset)); !read.ok()) {
        return lost(connection, io(read.error()));
    }
    // A nonzero status comes after the whole payload has been read, so the connection stays in
    // step and is not shut down.
    if (status != 0) return fail(lenient_text(std::span(reply).subspan(offset)));
    return {};
}

std::span<const std::uint8_t> finite_samples(std::span<const std::uint8_t> samples,
                                             std::array<std::uint8_t, MAX_BLOCK_SAMPLE_BYTES>& scratch) {
    // The count is in 4-byte samples. For example, 4 samples with a NaN third stop the scan at k =
    // 2; all 16 bytes are copied, then bytes 8 to 11 are zeroed.
    const std::size_t count = std::min(samples.size(), scratch.size()) / 4;
    const auto finite_at = [&](std::size_t k) {
        float value = 0.0F;
        std::memcpy(&value, samples.data() + 4 * k, 4);
        return std::isfinite(value);
    };
    std::size_t k = 0;
    while (k < count && finite_at(k)) ++k;
    // When every sample is finite the caller's span is returned as is, with no copy.
    if (k == count) return samples;
    std::memcpy(scratch.data(), samples.data(), 4 * count);
    for (; k < count; ++k) {
        if (!finite_at(k)) std::memset(scratch.data() + 4 * k, 0, 4);
    }
    return std::span(scratch.data(), 4 * count);
}

AppResult<std::vector<std::uint8_t>> exchange_limited(LiveSession& session, std::uint32_t command,
                                                      std::uint32_t argument, std::span<const std::uint8_t> payload,
                                                      std::uint64_t limit) {
    std::vector<std::uint8_t> reply;
    const std::array<std::span<const std::uint8_t>, 1> pieces{payload};
    // An empty payload sends no pieces, so only the header is written.
    auto done = exchange_into(session, command, argument, std::span(pieces.data(), payload.empty() ? 0 : 1), limit,
                              reply, 0);
    if (!done.ok()) return std::move(done).error();
    return reply;
}

}  // namespace varelune::vst3_stream
