/*
 * detect centres a window of ±0.3 s on each trusted frame. It requires that window to be dense,
 * gap-free and fully trusted, and measures how far the pitch strays from a straight line. It then
 * tries 25 vibrato rates, fitting a constant, a slope, a sine and a cosine by least squares
 * through the normal equations, which solve reduces by Gauss-Jordan elimination. The best fit that
 * turns at least three times wins if it removes enough of the line's error and its depth is
 * plausible. The lower window edge only moves forward, so the frames must be in time order.
 */
#include "processing/analysis/vibrato.h"

#include <cmath>
#include <utility>

#include "processing/core/units.h"

namespace varelune::processing::analysis {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double VIBRATO_MIN_CONFIDENCE = 0.9;
constexpr double HALF_WINDOW_SECONDS = 0.3;
constexpr std::size_t MIN_WINDOW_FRAMES = 24;
constexpr double MIN_WINDOW_SPAN = 0.46;
constexpr double MAX_FRAME_GAP = 0.035;
constexpr double MIN_MOTION = 0.001;  // mean squared residual of the straight line
constexpr int RATES = 25;             // 3.0 to 9.0 Hz in 0.25 Hz steps
constexpr double TURN_STEP = 0.01;
constexpr int MIN_TURNS = 3;
constexpr double MAX_ERROR_RATIO = 0.40;
constexpr double MIN_DEPTH = 0.05;
constexpr double MAX_DEPTH = 2.0;

// Used for every frame in the window, while the centre frame's own test in detect skips the
// finiteness check.
bool trusted(const models::PitchFrame& f) {
    return f.frequency_hz && std::isfinite(*f.frequency_hz) && *f.frequency_hz > 0.0 && f.confidence >= VIBRATO_MIN_CONFIDENCE;
}

}  // namespace

// The matrix is taken by value, so the caller's copy is untouched. Each column pivots on the
// largest absolute entry, normalises that row, and clears the column in every other row. This
// leaves the solution in column 4.
std::optional<std::array<double, 4>> solve(std::array<std::array<double, 5>, 4> m) {
    for (std::size_t col = 0; col < 4; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col; r < 4; ++r) {
            if (std::abs(m[r][col]) >= std::abs(m[pivot][col])) pivot = r;  // last row on a tie
        }
        // A near-singular system gives none, and detect then skips that rate.
        if (std::abs(m[pivot][col]) < 1e-9) return std::nullopt;
        std::swap(m[pivot], m[col]);
        const double p = m[col][col];
        for (std::size_t k = col; k < 5; ++k) m[col][k] /= p;
        for (std::size_t r = 0; r < 4; ++r) {
            if (r == col) continue;
            const double f = m[r][col];
            for (std::size_t k = col; k < 5; ++k) m[r][k] -= f * m[col][k];
        }
    }
    return std::array<double, 4>{m[0][4], m[1][4], m[2][4], m[3][4]};
}

std::vector<std::optional<Estimate>> detect(std::span<const models::PitchFrame> frames) {
    std::vector<std::optional<Estimate>> out(frames.size());
    std::vector<double> xs;
    std::vector<double> ys;
    std::size_t lo = 0;  // first frame of the current window, moved forward as t grows
    for (std::size_t index = 0; index < frames.size(); ++index) {
        const models::PitchFrame& frame = frames[index];
        const double t = frame.time_seconds;
        while (lo < frames.size() && frames[lo].time_seconds < t - HALF_WINDOW_SECONDS) ++lo;
        if (!frame.frequency_hz || frame.confidence < VIBRATO_MIN_CONFIDENCE) continue;
        std::size_t hi = lo;
        while (hi < frames.size() && frames[hi].time_seconds <= t + HALF_WINDOW_SECONDS) ++hi;
        const std::size_t count = hi - lo;
        // A window cut short by the start or end of the recording must still hold 24 frames
        // spanning 0.46 s.
        if (count < MIN_WINDOW_FRAMES) continue;
        if (frames[hi - 1].time_seconds - frames[lo].time_seconds < MIN_WINDOW_SPAN) continue;
        bool usable = true;
        for (std::size_t i = lo; i < hi && usable; ++i) {
            // A single gap over 35 ms or a single untrusted frame anywhere in the window rejects
            // the whole frame.
            if (i > lo && frames[i].time_seconds - frames[i - 1].time_seconds > MAX_FRAME_GAP) usable = false;
            if (!trusted(frames[i])) usable = false;
        }
        if (!usable) continue;

        xs.clear();
        ys.clear();
        for (std::size_t i = lo; i < hi; ++i) {
            // Times are measured from the centre frame, so the fitted oscillation at x = 0 is the
            // frame's own deviation.
            xs.push_back(frames[i].time_seconds - t);
            ys.push_back(core::semitones_from_a4(*frames[i].frequency_hz));
        }
        const double n = static_cast<double>(count);
        double mx = 0.0;
        double my = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            mx += xs[i];
            my += ys[i];
        }
        mx /= n;
        my /= n;
        double sxx = 0.0;
        double sxy = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            sxx += (xs[i] - mx) * (xs[i] - mx);
            sxy += (xs[i] - mx) * (ys[i] - my);
        }
        // sxx is positive here because the window spans at least 0.46 s.
        const double line_slope = sxy / sxx;
        double baseline = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double r = ys[i] - my - line_slope * (xs[i] - mx);
            baseline += r * r;
        }
        // The negated comparison also rejects a NaN mean. For example, a mean squared residual of
        // 0.0005 is below MIN_MOTION, so the frame gets no estimate.
        if (!(baseline / n >= MIN_MOTION)) continue;  // nothing for a vibrato to explain

        double best_error = baseline;
        std::optional<Estimate> best;
        // step 0 gives 3.0 Hz and step 24 gives 9.0 Hz.
        for (int step = 0; step < RATES; ++step) {
            const double rate = 3.0 + 0.25 * step;
            const double w = 2.0 * PI * rate;
            // Builds FᵀF augmented with Fᵀz, where the basis is 1, x, sin and cos, and z is
            // centred on the window's mean.
            std::array<std::array<double, 5>, 4> normal{};
            for (std::size_t i = 0; i < count; ++i) {
                const double f[4] = {1.0, xs[i], std::sin(w * xs[i]), std::cos(w * xs[i])};
                const double z = ys[i] - my;
                for (std::size_t r = 0; r < 4; ++r) {
                    for (std::size_t c = 0; c < 4; ++c) normal[r][c] += f[r] * f[c];
                    normal[r][4] += f[r] * z;
                }
            }
            const std::optional<std::array<double, 4>> coef = solve(normal);
            if (!coef) continue;
            const auto& k = *coef;
            double error = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                const double fit = k[0] + k[1] * xs[i] + k[2] * std::sin(w * xs[i]) + k[3] * std::cos(w * xs[i]);
                const double r = ys[i] - my - fit;
                error += r * r;
            }
            // Turns of the detrended motion: sign changes between the non-trivial steps.
            int turns = 0;
            int previous_sign = 0;
            for (std::size_t i = 1; i < count; ++i) {
                // Removes this rate's fitted slope from each step. Steps below 0.01 semitones are
                // ignored, and each flip of sign between the remaining steps counts as one turn.
                const double change = (ys[i] - ys[i - 1]) - k[1] * (xs[i] - xs[i - 1]);
                if (std::abs(change) < TURN_STEP) continue;
                const int sign = change > 0.0 ? 1 : -1;
                if (previous_sign != 0 && sign != previous_sign) ++turns;
                previous_sign = sign;
            }
            // best_error starts at the line's residual, so a rate is kept only if it strictly
            // improves on the straight line.
            if (error < best_error && turns >= MIN_TURNS) {
                best_error = error;
                // At x = 0 the sine term vanishes and the cosine term is 1, so deviation is k[3].
                // Depth is the amplitude of the combined sine and cosine.
                best = Estimate{k[3], std::hypot(k[2], k[3])};
            }
        }
        // With a baseline of 1.0 the fit must reach an error below 0.4, and its depth must lie
        // between 0.05 and 2 semitones.
        if (best && best_error < MAX_ERROR_RATIO * baseline && best->depth >= MIN_DEPTH && best->depth <= MAX_DEPTH) {
            out[index] = best;
        }
    }
    return out;
}

}  // namespace varelune::processing::analysis
