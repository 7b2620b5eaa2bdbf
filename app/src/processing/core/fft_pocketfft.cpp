#include "processing/core/fft.h"

// pocketfft's own plan cache holds a mutex and its thread pool starts threads: the phone
// engine has neither, and every RealFft keeps its plan anyway.
#ifndef POCKETFFT_NO_MULTITHREADING
#define POCKETFFT_NO_MULTITHREADING
#endif
#ifndef POCKETFFT_CACHE_SIZE
#define POCKETFFT_CACHE_SIZE 0
#endif
#include <gemmi/third_party/pocketfft_hdronly.h>

#include <algorithm>
#include <vector>

namespace varelune::processing::core {

// pocketfft's real transform works in place on FFTPACK's half-complex order: r0, r1, i1, r2,
// i2, ..., r(n/2) for even n. `work` holds that order; `real` and `bins` are the interface's
// two buffers.
struct RealFft::Impl {
    std::size_t n = 0;
    pocketfft::detail::pocketfft_r<double> plan;
    std::vector<double> real;
    std::vector<std::complex<double>> bins;
    std::vector<double> work;

    explicit Impl(std::size_t size) : n(size), plan(size), real(size, 0.0), bins(size / 2 + 1), work(size, 0.0) {}
};

RealFft::RealFft(std::size_t n) : impl_(std::make_unique<Impl>(n)) {}
RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

std::size_t RealFft::size() const { return impl_->n; }

std::span<double> RealFft::input() { return impl_->real; }

std::span<std::complex<double>> RealFft::spectrum() { return impl_->bins; }

void RealFft::forward() {
    Impl& f = *impl_;
    const std::size_t n = f.n;
    std::copy(f.real.begin(), f.real.end(), f.work.begin());
    f.plan.exec(f.work.data(), 1.0, true);
    f.bins[0] = {f.work[0], 0.0};
    for (std::size_t k = 1; k < n / 2; ++k) f.bins[k] = {f.work[2 * k - 1], f.work[2 * k]};
    f.bins[n / 2] = {f.work[n - 1], 0.0};
}

void RealFft::inverse() {
    Impl& f = *impl_;
    const std::size_t n = f.n;
    // The imaginary parts of the first and last bins carry nothing a real signal can have.
    f.work[0] = f.bins[0].real();
    for (std::size_t k = 1; k < n / 2; ++k) {
        f.work[2 * k - 1] = f.bins[k].real();
        f.work[2 * k] = f.bins[k].imag();
    }
    f.work[n - 1] = f.bins[n / 2].real();
    f.plan.exec(f.work.data(), 1.0, false);
    std::copy(f.work.begin(), f.work.end(), f.real.begin());
}

}  // namespace varelune::processing::core
