#pragma once
// A stretch of automation points held only where a computation works.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "processing/automation/control.h"

namespace varelune::processing::automation {

// A list of n automation points of which only [base, base + data.size()) is held. A region
// computation touches a few seconds of a long recording and must not pay for the rest; outside
// the held span every point is the zero control and unwritten.
template <typename T>
struct Track {
    std::size_t n = 0;
    std::size_t base = 0;
    std::vector<T> data;

    Track(std::size_t length, std::size_t from, std::size_t to) : n(length), base(from), data(to - from) {}
    explicit Track(std::vector<T> whole) : n(whole.size()), base(0), data(std::move(whole)) {}

    T& operator[](std::size_t i) { return data[i - base]; }
    const T& operator[](std::size_t i) const { return data[i - base]; }
    std::size_t size() const { return n; }
    std::size_t first() const { return base; }
    std::size_t last() const { return base + data.size(); }  // one past the held span
    bool held(std::size_t i) const { return i >= base && i < last(); }
    T get(std::size_t i) const { return held(i) ? data[i - base] : T{}; }
};

using Points = Track<Control>;
using Flags = Track<std::uint8_t>;

}  // namespace varelune::processing::automation
