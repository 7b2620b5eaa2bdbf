#pragma once
// The spectral stretcher behind a small procedural interface: a pitch shifter that takes n frames
// and gives back n frames, a fixed latency later, whatever the transposition does. This file pair
// is the only place that knows which library does the work.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace varelune::processing::shift {

struct Stretcher;

void destroy(Stretcher* stretcher);

struct Destroy {
    void operator()(Stretcher* stretcher) const { destroy(stretcher); }
};
using Handle = std::unique_ptr<Stretcher, Destroy>;

// A stretcher for `channels` channels at `sample_rate` Hz. The library picks its own analysis
// windows, so `block_length` and `interval` are accepted as hints only; it is deterministic by
// itself, so `seed` changes nothing. Null when the library refuses the configuration.
Handle create(std::uint32_t sample_rate, std::size_t channels, std::size_t block_length, std::size_t interval,
              std::uint64_t seed);

// `compensate` keeps the formants in place while the pitch moves; `factor` moves them further.
void set_formant_factor(Stretcher& stretcher, double factor, bool compensate);

// Frames from an input frame entering to the library working on it, and the further frames of
// buffering after it: the sum is the fixed delay of output behind input.
std::size_t input_latency(const Stretcher& stretcher);
std::size_t output_latency(const Stretcher& stretcher);

// The pitch change for the frames processed from now on.
void set_transpose_semitones(Stretcher& stretcher, float semitones);

// The expected fundamental as a fraction of the sample rate; the library estimates its own.
void set_formant_base(Stretcher& stretcher, float fraction);

// Consumes `frames` interleaved input frames and writes exactly `frames` interleaved output frames.
void process(Stretcher& stretcher, std::span<const float> input, std::span<float> output, std::size_t frames);

// The library and version that shape every rendered sample, for the renderer fingerprint.
std::string_view library_version();

}  // namespace varelune::processing::shift
