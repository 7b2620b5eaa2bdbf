#pragma once
// How late this machine runs what asks to run, measured beside a test of a real-time promise: a
// thread asks to sleep 2 ms at a time and keeps its largest overshoot. A run whose machine was
// later than the product promises to cope with cannot judge that promise; the test then says so
// and is skipped as not measured (a quiet machine always measures it).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace varelune::test {

class Lateness {
public:
    Lateness()
        : probe_([this] {
              while (!stop_) {
                  const auto asked = std::chrono::steady_clock::now();
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  const auto over = std::chrono::steady_clock::now() - asked - std::chrono::milliseconds(2);
                  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(over).count();
                  worst_us_ = std::max<long long>(worst_us_, micros);
              }
          }) {}
    Lateness(const Lateness&) = delete;
    Lateness& operator=(const Lateness&) = delete;
    ~Lateness() {
        stop_ = true;
        probe_.join();
    }

    std::chrono::milliseconds worst() const { return std::chrono::milliseconds(worst_us_ / 1000); }

    // Whether the run was later than `promise` at worst, and the sentence a skip says it with.
    bool beyond(std::chrono::milliseconds promise) const { return worst() > promise; }
    std::string not_measured(std::chrono::milliseconds promise, const std::string& what) const {
        return "not measured: this machine ran " + std::to_string(worst().count()) + " ms late, more than the " +
               std::to_string(promise.count()) + " ms " + what;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> worst_us_{0};
    std::thread probe_;
};

}  // namespace varelune::test
