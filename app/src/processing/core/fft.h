#pragma once
// One real, power-of-two FFT in 64-bit floats, behind an interface narrow enough that the
// native build (FFTW) and the WebAssembly build (pocketfft) can share every caller.
//
// A plan owns its two aligned buffers: fill `input()`, call `forward()`, read or edit
// `spectrum()`, call `inverse()`, read `input()` again. Transforms allocate nothing.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

namespace varelune::processing::core {

class RealFft {
public:
    // n must be a power of two of at least 2. Planning happens here, once per run.
    explicit RealFft(std::size_t n);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const;

    // n real values: the forward transform's input and the inverse transform's output.
    std::span<double> input();
    // n / 2 + 1 bins: the forward transform's output and the inverse transform's input.
    std::span<std::complex<double>> spectrum();

    // input() -> spectrum(); input() is left unchanged.
    void forward();
    // spectrum() -> input(), not normalised (a round trip scales by n); spectrum() is
    // overwritten.
    void inverse();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varelune::processing::core
