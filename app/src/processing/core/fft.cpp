#include "processing/core/fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>

namespace varelune::processing::core {

namespace {

// FFTW's planner keeps global state: only plan execution is thread-safe, so creating and
// destroying plans is serialised across every detector of every blocking job.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

struct RealFft::Impl {
    std::size_t n = 0;
    double* real = nullptr;
    fftw_complex* bins = nullptr;
    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;

    explicit Impl(std::size_t size) : n(size) {
        std::lock_guard lock(planner_mutex());
        real = static_cast<double*>(fftw_malloc(sizeof(double) * n));
        bins = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)));
        if (real == nullptr || bins == nullptr) {
            release();
            throw std::bad_alloc();
        }
        // FFTW_ESTIMATE picks the plan without timing trial runs, so the arithmetic (and with
        // it every result bit) is the same on every run and the planning is quick.
        const int length = static_cast<int>(n);
        forward = fftw_plan_dft_r2c_1d(length, real, bins, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(length, bins, real, FFTW_ESTIMATE);
        if (forward == nullptr || inverse == nullptr) {
            release();
            throw std::bad_alloc();
        }
        std::memset(real, 0, sizeof(double) * n);
        std::memset(bins, 0, sizeof(fftw_complex) * (n / 2 + 1));
    }

    ~Impl() {
        std::lock_guard lock(planner_mutex());
        release();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Caller holds the planner mutex.
    void release() {
        if (forward != nullptr) fftw_destroy_plan(forward);
        if (inverse != nullptr) fftw_destroy_plan(inverse);
        if (real != nullptr) fftw_free(real);
        if (bins != nullptr) fftw_free(bins);
        forward = inverse = nullptr;
        real = nullptr;
        bins = nullptr;
    }
};

RealFft::RealFft(std::size_t n) : impl_(std::make_unique<Impl>(n)) {}
RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

std::size_t RealFft::size() const { return impl_->n; }

std::span<double> RealFft::input() { return {impl_->real, impl_->n}; }

std::span<std::complex<double>> RealFft::spectrum() {
    // fftw_complex is double[2], laid out exactly as std::complex<double>.
    return {reinterpret_cast<std::complex<double>*>(impl_->bins), impl_->n / 2 + 1};
}

void RealFft::forward() { fftw_execute(impl_->forward); }

void RealFft::inverse() { fftw_execute(impl_->inverse); }

}  // namespace varelune::processing::core
