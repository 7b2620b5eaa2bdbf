#include "shell/pages_ahead.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "shell/trace.h"

namespace varelune::shell::pages_ahead {

namespace {

std::atomic<std::size_t> held_pages{0};

std::size_t page_size() {
    static const std::size_t size = [] {
        const long value = ::sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
    }();
    return size;
}

// Mapping the pages is not enough: the host backs each one only when it is first read or
// written through that mapping, so one byte of each is read too. Returns the pages made ready.
std::size_t touch(const Pages& pages, std::size_t piece) {
    std::uint8_t* from = pages.first + piece * PIECE;
    const std::size_t length = std::min(PIECE, pages.bytes - piece * PIECE);
    if (::madvise(from, length, MADV_POPULATE_WRITE) != 0) return 0;
    const std::size_t page = page_size();
    for (std::size_t at = 0; at < length; at += page) {
        static_cast<void>(*static_cast<const volatile std::uint8_t*>(from + at));
    }
    return length / page;
}

}  // namespace

Pages::~Pages() {
    if (pieces == 0) return;
    const std::size_t left = held_pages.fetch_sub(ready) - ready;
    trace::pages(left);
}

void place(Pages& pages, std::uint8_t* buffer, std::size_t length) {
    const std::size_t page = page_size();
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + length) / page * page;
    pages.base = buffer;
    pages.first = buffer + (first - start);
    pages.bytes = last > first ? static_cast<std::size_t>(last - first) : 0;
    pages.pieces = (pages.bytes + PIECE - 1) / PIECE;
}

bool claim(Pages& pages, std::size_t end) {
    if (pages.pieces == 0) return false;
    const std::uint8_t* to = pages.base + end;
    const std::size_t needed =
        to > pages.first ? std::min(pages.pieces, (static_cast<std::size_t>(to - pages.first) + PIECE - 1) / PIECE) : 0;
    std::unique_lock held(pages.lock);
    // First so that the pool begins no further piece below `end`; then the one it began, if any.
    pages.claimed = std::max(pages.claimed, needed);
    pages.idle.wait(held, [&] { return !pages.touching || pages.touched >= needed; });
    pages.until = std::max(pages.until, std::min(pages.pieces, needed + AHEAD / PIECE));
    if (pages.running || pages.stopped || pages.claimed >= pages.until) return false;
    pages.running = true;
    return true;
}

void make_ready(Pages& pages) {
    std::unique_lock held(pages.lock);
    while (!pages.stopped && pages.claimed < pages.until) {
        const std::size_t piece = pages.claimed++;
        pages.touching = true;
        pages.touched = piece;
        held.unlock();
        const std::size_t made = touch(pages, piece);
        held_pages.fetch_add(made);
        held.lock();
        pages.touching = false;
        pages.ready += made;
        pages.idle.notify_all();
        // Refused (an older kernel, no memory left): the reader touches its pages as it fills them.
        if (made == 0) pages.stopped = true;
    }
    pages.running = false;
}

void stop(Pages& pages) {
    const std::lock_guard held(pages.lock);
    pages.stopped = true;
}

std::size_t held() { return held_pages.load(); }

}  // namespace varelune::shell::pages_ahead
