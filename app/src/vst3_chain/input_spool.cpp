#include "vst3_chain/input_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "files/local_file.h"
#include "vst3_chain/chain_render.h"

namespace varelune::vst3_chain {

namespace {

// Each write is at most this long, so a cancelled request stops its writer promptly.
constexpr std::size_t WRITE_PIECE = 8 << 20;

}  // namespace

InputSpool::~InputSpool() { stop(); }

void InputSpool::stop() {
    {
        const std::lock_guard held(lock_);
        stopping_ = true;
    }
    moved_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void InputSpool::start(std::shared_ptr<const std::uint8_t> bytes, std::size_t length) {
    if (writer_.joinable() || !bytes) return;
    bytes_ = std::move(bytes);
    base_ = bytes_.get();
    length_ = length;
    try {
        writer_ = std::thread([this] { write_input(); });
    } catch (const std::system_error&) {
        // No writer: the render writes its input itself.
        bytes_.reset();
    }
}

void InputSpool::arrived(std::size_t filled) {
    {
        const std::lock_guard held(lock_);
        filled_ = std::min(std::max(filled_, filled), length_);
    }
    moved_.notify_all();
}

void InputSpool::finish() {
    {
        const std::lock_guard held(lock_);
        filled_ = length_;
        whole_ = true;
    }
    moved_.notify_all();
    if (writer_.joinable()) writer_.join();
    bytes_.reset();
}

bool InputSpool::wait_for(std::size_t bytes) {
    std::unique_lock held(lock_);
    moved_.wait(held, [&] { return stopping_ || whole_ || filled_ >= bytes; });
    return !stopping_ && filled_ >= bytes;
}

void InputSpool::write_input() {
    // The frame's two lengths, read as the render's own check reads them; a body they do not
    // describe is left to that check.
    if (!wait_for(4)) return;
    const std::uint64_t n = read_u32({base_, length_}, 0);
    if (n > MAX_CHAIN_JSON || length_ < n + 8) return;
    if (!wait_for(static_cast<std::size_t>(n + 8))) return;
    const std::uint64_t m = read_u32({base_, length_}, static_cast<std::size_t>(n + 4));
    if (m == 0 || length_ < n + 8 + m) return;
    const std::size_t from = static_cast<std::size_t>(n + 8);
    const std::size_t end = static_cast<std::size_t>(n + 8 + m);

    auto made = platform_->make_job_folder();
    if (!made.ok()) return;
    vst3::JobFolder job(std::move(made).value());
    const int fd = ::open((job.path() / "input.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = from;
    while (done < end) {
        if (!wait_for(done + 1)) break;
        std::size_t ready = 0;
        {
            const std::lock_guard held(lock_);
            ready = std::min(filled_, end);
        }
        const std::size_t piece = std::min(ready - done, WRITE_PIECE);
        if (!files::write_all(fd, base_ + done, piece)) break;
        done += piece;
    }
    if (::close(fd) != 0 || done != end) return;
    folder_.emplace(std::move(job));
    from_ = from;
    count_ = end - from;
}

std::optional<vst3::JobFolder> InputSpool::take(std::span<const std::uint8_t> audio) {
    stop();
    std::optional<vst3::JobFolder> taken;
    // Asked once: a folder holding another range than the render's goes now, not with the spool.
    if (folder_ && audio.data() == base_ + from_ && audio.size() == count_) taken.emplace(std::move(*folder_));
    folder_.reset();
    return taken;
}

}  // namespace varelune::vst3_chain
