// The real FFT interface: transforms against a direct DFT, the unnormalised round trip, and
// plans made from several threads at once.

#include "processing/core/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

namespace {

using varelune::processing::core::RealFft;

TEST(Fft, ForwardMatchesADirectTransformAndInverseScalesByN) {
    for (std::size_t n : {2u, 8u, 64u, 4096u}) {
        RealFft fft(n);
        ASSERT_EQ(fft.size(), n);
        ASSERT_EQ(fft.input().size(), n);
        ASSERT_EQ(fft.spectrum().size(), n / 2 + 1);
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(0.37 * static_cast<double>(i * i % 97)) + 0.1;
        std::copy(x.begin(), x.end(), fft.input().begin());
        fft.forward();
        EXPECT_EQ(std::vector<double>(fft.input().begin(), fft.input().end()), x) << "forward keeps its input";
        for (std::size_t k = 0; k < n / 2 + 1; k += std::max<std::size_t>(1, n / 16)) {
            std::complex<double> direct = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                direct += x[i] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n));
            }
            EXPECT_NEAR(std::abs(fft.spectrum()[k] - direct), 0.0, 1e-9 * static_cast<double>(n)) << n << " bin " << k;
        }
        fft.inverse();
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(fft.input()[i], x[i] * static_cast<double>(n), 1e-9 * n) << n;
    }
}

TEST(Fft, PlansCanBeMadeOnSeveralThreadsAtOnce) {
    // Planning shares global state in the library underneath; the interface serialises it.
    std::vector<std::thread> threads;
    std::vector<double> results(8, 0.0);
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([t, &results] {
            for (int round = 0; round < 20; ++round) {
                RealFft fft(256u << (t % 4));
                std::fill(fft.input().begin(), fft.input().end(), 1.0);
                fft.forward();
                results[t] = fft.spectrum()[0].real();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], static_cast<double>(256u << (t % 4)));
}

}  // namespace
