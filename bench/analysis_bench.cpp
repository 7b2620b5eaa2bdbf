// Pitch analysis speed and accuracy on generated sung vocals with a known contour.
//
// For each recording (30 s mono, 30 s stereo, 600 s mono at 44.1 kHz) the vocal is written as
// a WAV, decoded by the intake like an imported file, analysed once on this thread, and every
// frame is scored against the true fundamental at its time:
//   - speed: seconds of audio per second of analysis (times real time), one thread;
//   - accuracy: the share of truly voiced frames reported within 50 cents of the truth;
//   - voicing errors: truly voiced frames reported unvoiced, and frames in silence or breath
//     reported voiced. Frames whose window straddles a change of voicing are not scored.
//
// Usage: analysis_bench [seconds[@rate]...]   (default: the three recordings above)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "processing/analysis/pitch.h"
#include "vocal_generator.h"

namespace {

using namespace varelune;
namespace vocal = varelune::bench::vocal;

struct Score {
    std::size_t voiced = 0;          // truly voiced over the whole window
    std::size_t within_50 = 0;       // of those, reported within 50 cents
    std::size_t missed = 0;          // of those, reported unvoiced
    std::size_t unvoiced = 0;        // truly silent or breath over the whole window
    std::size_t false_voiced = 0;    // of those, reported voiced
    std::size_t octave_errors = 0;   // voiced frames off by 1200 +- 100 cents
    double cents_sum = 0.0;          // of frames within 50 cents
};

Score score(const vocal::Vocal& truth, const models::PitchAnalysis& analysis, std::size_t window) {
    Score s;
    const double half = 0.5 * static_cast<double>(window) / truth.sample_rate;
    for (const models::PitchFrame& f : analysis.frames) {
        const double t = f.time_seconds;
        if (truth.voiced_over(t - half, t + half)) {
            ++s.voiced;
            if (!f.frequency_hz) {
                ++s.missed;
                continue;
            }
            const double cents = 1200.0 * std::log2(*f.frequency_hz / truth.f0_at(t));
            if (std::abs(cents) <= 50.0) {
                ++s.within_50;
                s.cents_sum += std::abs(cents);
            } else if (std::abs(std::abs(cents) - 1200.0) <= 100.0) {
                ++s.octave_errors;
            }
        } else if (truth.unvoiced_over(t - half, t + half)) {
            ++s.unvoiced;
            if (f.frequency_hz) ++s.false_voiced;
        }
    }
    return s;
}

double percent(std::size_t part, std::size_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

void run_case(double seconds, std::uint16_t channels, std::uint32_t rate = 44100) {
    vocal::Options options;
    options.sample_rate = rate;
    options.seconds = seconds;
    options.channels = channels;
    options.seed = 20261213 + static_cast<std::uint64_t>(seconds) + channels;
    const auto made = std::chrono::steady_clock::now();
    const vocal::Vocal truth = vocal::generate(options);
    const std::string wav = vocal::float_wav(truth);
    const double generate_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();

    processing::core::CancelFlag cancel{false};
    auto asset = processing::codec::decode(std::vector<std::uint8_t>(wav.begin(), wav.end()), "bench.wav", cancel);
    if (!asset.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", asset.error().message.c_str());
        std::exit(1);
    }

    const auto start = std::chrono::steady_clock::now();
    auto analysis = processing::analysis::run(*asset, cancel);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!analysis.ok()) {
        std::fprintf(stderr, "analysis failed: %s\n", analysis.error().message.c_str());
        std::exit(1);
    }

    const std::size_t window = processing::analysis::next_power_of_two(asset->metadata.sample_rate_hz / 25);
    const Score s = score(truth, *analysis, window);
    std::printf("%5.0f s %-6s %5.1f kHz  analysis %6.3f s  %7.1fx real time  | voiced frames %6zu: %6.2f %% within 50 cents "
                "(mean |error| %.2f cents, octave errors %zu) | voicing errors: missed %zu (%.2f %%), false voiced %zu "
                "of %zu (%.2f %%) | %zu notes | generated in %.2f s\n",
                seconds, channels == 2 ? "stereo" : "mono", rate / 1000.0, elapsed, seconds / elapsed, s.voiced,
                percent(s.within_50, s.voiced), s.within_50 == 0 ? 0.0 : s.cents_sum / s.within_50, s.octave_errors,
                s.missed, percent(s.missed, s.voiced), s.false_voiced, s.unvoiced, percent(s.false_voiced, s.unvoiced),
                analysis->notes.size(), generate_s);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::size_t at = arg.find('@');
            const double seconds = std::atof(arg.substr(0, at).c_str());
            const auto rate = at == std::string::npos ? 44100u : static_cast<std::uint32_t>(std::atoi(arg.c_str() + at + 1));
            run_case(seconds, 1, rate);
        }
        return 0;
    }
    run_case(30.0, 1);
    run_case(30.0, 2);
    run_case(600.0, 1);
    return 0;
}
