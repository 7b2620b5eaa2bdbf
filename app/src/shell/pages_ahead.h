#pragma once
// A large request body is read into fresh memory, and on a virtual machine the first touch of a
// fresh page costs far more than the copy of the bytes into it: the host backs the page only then,
// at a few hundred megabytes a second. The thread that serves every connection paid that for each
// page of each upload, and a reply owed meanwhile waited for it. So a pool thread makes a body's
// pages ready ahead of the reads: it maps them writable (MADV_POPULATE_WRITE, which writes no byte)
// and reads one byte of each, which changes nothing the body holds.
//
// The reader claims the part of the buffer it is about to fill before it writes there; the pool
// only touches pieces nobody claimed, so no byte is read by one thread while another writes it.
// The pool stays at most AHEAD bytes ahead of the reader, so a body that stops coming holds no
// more memory than it sent and that much, and no pool thread ever waits for the reader: each
// claim that moves the bound starts a job when none is running. Where the kernel refuses to
// populate, nothing more is made ready and the reader touches its pages itself, as before.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace varelune::shell::pages_ahead {

// What the pool makes ready at a time, and so the longest a reader may wait for it: a piece the
// pool has begun is finished before the reader may write there.
inline constexpr std::size_t PIECE = 1 << 20;
// How far ahead of the reader the pool may go.
inline constexpr std::size_t AHEAD = 64 * PIECE;

// One buffer's whole pages, shared by its reader and the pool. What the pool made ready counts as
// held until this goes, with the body that holds it.
struct Pages {
    Pages() = default;
    ~Pages();
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    std::uint8_t* base = nullptr;   // the buffer: the reader's offsets count from here
    std::uint8_t* first = nullptr;  // its first whole page
    std::size_t bytes = 0;          // from `first` to the end of its last whole page
    std::size_t pieces = 0;         // PIECE-sized parts of those bytes (the last may be shorter)

    std::mutex lock;
    std::condition_variable idle;
    std::size_t claimed = 0;   // pieces [0, claimed) are the reader's or already made ready
    std::size_t until = 0;     // the pool may make pieces [claimed, until) ready
    bool running = false;      // a job of the pool is at work on this buffer
    bool touching = false;     // the pool is making piece `touched` ready
    std::size_t touched = 0;
    bool stopped = false;      // no further piece is made ready
    std::size_t ready = 0;     // pages the pool made ready
};

// The whole pages of `length` bytes at `buffer`, nothing claimed yet. Once, before any claim.
void place(Pages& pages, std::uint8_t* buffer, std::size_t length);

// The reader's part: bytes [0, end) of the buffer are about to be written. Returns once the pool
// touches none of them and never will; waits at most for one piece the pool has begun. True when
// the caller is to start make_ready on the pool: the bound moved and no job is running.
bool claim(Pages& pages, std::size_t end);

// The pool's part: makes the unclaimed pieces up to the bound ready, first to last, then returns.
// Never on the serving thread.
void make_ready(Pages& pages);

// No further piece is begun (the body was dropped); returns at once.
void stop(Pages& pages);

// Pages the pool made ready for buffers that are still there, over every buffer: what a body that
// is never let go would keep holding.
std::size_t held();

}  // namespace varelune::shell::pages_ahead
