#include "processing/shift/stretcher.h"

#include <rubberband/rubberband-c.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace varelune::processing::shift {

namespace {

// Frames handed to the library per call; bounds every buffer below.
constexpr std::size_t CHUNK = 1024;
// The lowest pitch scale whose delay is still compensated exactly: two octaves down.
constexpr double LOWEST_SCALE = 0.25;
// Output bursts and resampler slack beyond the library's start pad and start delay.
constexpr std::size_t SLACK = 512;
// How fast the delay compensation may move, in frames per frame. Under sound it moves by 0.2 %
// (3.5 cents while it moves, which can last a whole held note after a change between legato
// notes), so a change of transposition never clicks and a corrected note stays within 5 cents of
// its target; in near-silence, where nothing can be heard bending, it moves 25 %.
constexpr double DELAY_RATE = 0.002;
constexpr double QUIET_DELAY_RATE = 0.25;
constexpr double QUIET_LEVEL = 0.003;  // about -50 dBFS
// Per-frame decay of the output level follower: about 10 ms at 44.1 kHz.
constexpr double LEVEL_DECAY = 0.998;

}  // namespace

// Rubber Band's real-time R3 engine delays its output by a start delay that is 2048 frames (at
// 44.1/48 kHz) divided by the pitch scale, and it changes with the pitch scale at any moment,
// not only at the start. The output is read back from a ring through a delay that follows the
// library's current one, so the content always sits `latency` frames behind the input.
struct Stretcher {
    RubberBandState state = nullptr;
    std::size_t channels = 0;
    std::size_t start_pad = 0;
    std::size_t unit_delay = 0;  // start delay at pitch scale 1
    std::size_t latency = 0;     // total, fixed
    double lowest_offset = 0.0;  // the compensation at LOWEST_SCALE
    double formant_factor = 1.0;
    bool compensate = false;
    double pitch_scale = 1.0;
    double target_offset = 0.0;  // frames by which the library's output leads the unit delay
    double offset = 0.0;         // the compensation applied now, moving toward target_offset
    double level = 0.0;          // peak follower of the output
    // New targets wait until the output reaches the content whose pitch changed with them.
    struct Pending {
        std::uint64_t at = 0;  // output frame
        double target = 0.0;
    };
    std::vector<Pending> pending;  // ring
    std::size_t pending_head = 0;
    std::size_t pending_count = 0;
    std::size_t ring_size = 0;   // a power of two
    std::vector<float> ring;     // channel-major: channel c at [c * ring_size, (c + 1) * ring_size)
    std::uint64_t produced = 0;  // library frames written into the ring
    std::uint64_t consumed = 0;  // frames given to and returned from `process`
    std::vector<float> in_buf;   // channel-major, CHUNK per channel
    std::vector<float> out_buf;
    std::vector<const float*> in_ptrs;
    std::vector<float*> out_ptrs;
};

void destroy(Stretcher* stretcher) {
    if (!stretcher) return;
    if (stretcher->state) rubberband_delete(stretcher->state);
    delete stretcher;
}

Handle create(std::uint32_t sample_rate, std::size_t channels, std::size_t /*block_length*/,
              std::size_t /*interval*/, std::uint64_t /*seed*/) {
    if (sample_rate == 0 || channels == 0) return nullptr;
    RubberBandOptions options = RubberBandOptionProcessRealTime | RubberBandOptionEngineFiner |
                                RubberBandOptionThreadingNever | RubberBandOptionPitchHighConsistency;
    // Channels processed together keep the stereo image when the pitch moves.
    if (channels > 1) options |= RubberBandOptionChannelsTogether;
    RubberBandState state = rubberband_new(sample_rate, static_cast<unsigned>(channels), options, 1.0, 1.0);
    if (!state) return nullptr;
    Handle s(new Stretcher);
    s->state = state;
    s->channels = channels;
    s->start_pad = rubberband_get_preferred_start_pad(state);
    s->unit_delay = rubberband_get_start_delay(state);
    rubberband_set_pitch_scale(state, LOWEST_SCALE);
    const std::size_t lowest_delay = rubberband_get_start_delay(state);
    rubberband_set_pitch_scale(state, 1.0);
    s->lowest_offset = static_cast<double>(s->unit_delay) - static_cast<double>(lowest_delay);
    s->latency = s->start_pad + lowest_delay + SLACK;
    rubberband_set_max_process_size(state, CHUNK);
    // At most one change per output frame can be in flight.
    s->pending.resize(s->latency + 1);
    s->ring_size = std::bit_ceil(CHUNK + s->latency + s->unit_delay + SLACK);
    s->ring.assign(s->ring_size * channels, 0.0f);
    s->in_buf.assign(CHUNK * channels, 0.0f);
    s->out_buf.assign(CHUNK * channels, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) {
        s->in_ptrs.push_back(s->in_buf.data() + c * CHUNK);
        s->out_ptrs.push_back(s->out_buf.data() + c * CHUNK);
    }
    return s;
}

namespace {

void apply_formants(Stretcher& s) {
    rubberband_set_formant_option(s.state, s.compensate ? RubberBandOptionFormantPreserved : RubberBandOptionFormantShifted);
    // The library's scale applies on top of the pitch shift; 0 lets it follow the option exactly.
    const double scale = s.formant_factor == 1.0 ? 0.0 : (s.compensate ? s.formant_factor / s.pitch_scale : s.formant_factor);
    rubberband_set_formant_scale(s.state, scale);
}

// Moves the library's new output into the ring.
void drain(Stretcher& s) {
    for (;;) {
        const int available = rubberband_available(s.state);
        if (available <= 0) return;
        const auto want = std::min<std::size_t>(static_cast<std::size_t>(available), CHUNK);
        const std::size_t got = rubberband_retrieve(s.state, s.out_ptrs.data(), static_cast<unsigned>(want));
        if (got == 0) return;
        const std::size_t mask = s.ring_size - 1;
        for (std::size_t c = 0; c < s.channels; ++c) {
            float* ring = s.ring.data() + c * s.ring_size;
            const float* from = s.out_ptrs[c];
            for (std::size_t i = 0; i < got; ++i) ring[(s.produced + i) & mask] = from[i];
        }
        s.produced += got;
    }
}

// Library output frame `j` of channel `c`; frames before the start, not yet produced or already
// overwritten read as silence.
float ring_at(const Stretcher& s, std::size_t c, std::int64_t j) {
    if (j < 0 || static_cast<std::uint64_t>(j) >= s.produced) return 0.0f;
    if (s.produced - static_cast<std::uint64_t>(j) > s.ring_size) return 0.0f;
    return s.ring[c * s.ring_size + (static_cast<std::uint64_t>(j) & (s.ring_size - 1))];
}

}  // namespace

void set_formant_factor(Stretcher& stretcher, double factor, bool compensate) {
    stretcher.formant_factor = factor;
    stretcher.compensate = compensate;
    apply_formants(stretcher);
}

std::size_t input_latency(const Stretcher& stretcher) { return stretcher.start_pad + stretcher.unit_delay; }

std::size_t output_latency(const Stretcher& stretcher) { return stretcher.latency - input_latency(stretcher); }

void set_transpose_semitones(Stretcher& stretcher, float semitones) {
    const double scale = std::exp2(static_cast<double>(semitones) / 12.0);
    if (scale == stretcher.pitch_scale) return;
    stretcher.pitch_scale = scale;
    rubberband_set_pitch_scale(stretcher.state, scale);
    if (stretcher.formant_factor != 1.0) apply_formants(stretcher);
    const double delay = rubberband_get_start_delay(stretcher.state);
    const double target = std::max(static_cast<double>(stretcher.unit_delay) - delay, stretcher.lowest_offset);
    if (stretcher.consumed == 0) {
        // Before the first frame there is nothing to glide from.
        stretcher.offset = stretcher.target_offset = target;
        return;
    }
    // The library applies the new pitch to the content it is working on, input_latency behind
    // the input, which leaves this stretcher output_latency frames from now.
    const std::uint64_t at = stretcher.consumed + output_latency(stretcher);
    const std::size_t size = stretcher.pending.size();
    if (stretcher.pending_count > 0) {
        auto& last = stretcher.pending[(stretcher.pending_head + stretcher.pending_count - 1) % size];
        if (last.at == at) {
            last.target = target;
            return;
        }
    }
    if (stretcher.pending_count == size) {  // cannot happen with one change per frame; keep the newest
        stretcher.pending_head = (stretcher.pending_head + 1) % size;
        --stretcher.pending_count;
    }
    stretcher.pending[(stretcher.pending_head + stretcher.pending_count) % size] = {at, target};
    ++stretcher.pending_count;
}

void set_formant_base(Stretcher& /*stretcher*/, float /*fraction*/) {}

void process(Stretcher& s, std::span<const float> input, std::span<float> output, std::size_t frames) {
    const std::size_t ch = s.channels;
    const auto latency = static_cast<double>(s.latency);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min(CHUNK, frames - done);
        for (std::size_t c = 0; c < ch; ++c) {
            float* to = s.in_buf.data() + c * CHUNK;
            for (std::size_t i = 0; i < n; ++i) to[i] = input[(done + i) * ch + c];
        }
        rubberband_process(s.state, s.in_ptrs.data(), static_cast<unsigned>(n), 0);
        drain(s);
        for (std::size_t i = 0; i < n; ++i) {
            while (s.pending_count > 0 && s.pending[s.pending_head].at <= s.consumed) {
                s.target_offset = s.pending[s.pending_head].target;
                s.pending_head = (s.pending_head + 1) % s.pending.size();
                --s.pending_count;
            }
            const double rate = s.level < QUIET_LEVEL ? QUIET_DELAY_RATE : DELAY_RATE;
            s.offset += std::clamp(s.target_offset - s.offset, -rate, rate);
            // Library frame j carries input frame j + offset, so output frame m = input m - latency.
            const double q = static_cast<double>(s.consumed) - latency - s.offset;
            const double base = std::floor(q);
            const double t = q - base;
            const auto j = static_cast<std::int64_t>(base);
            double peak = 0.0;
            for (std::size_t c = 0; c < ch; ++c) {
                float value = 0.0f;
                if (t == 0.0) {
                    value = ring_at(s, c, j);
                } else {
                    // Catmull-Rom between library frames while the delay glides.
                    const double y0 = ring_at(s, c, j - 1);
                    const double y1 = ring_at(s, c, j);
                    const double y2 = ring_at(s, c, j + 1);
                    const double y3 = ring_at(s, c, j + 2);
                    const double a = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
                    const double b = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
                    const double d = -0.5 * y0 + 0.5 * y2;
                    value = static_cast<float>(((a * t + b) * t + d) * t + y1);
                }
                output[(done + i) * ch + c] = value;
                peak = std::max(peak, std::abs(static_cast<double>(value)));
            }
            s.level = std::max(peak, s.level * LEVEL_DECAY);
            ++s.consumed;
        }
        done += n;
    }
}

std::string_view library_version() {
    return "Rubber Band Library " RUBBERBAND_VERSION " (R3 engine, real-time, high-consistency pitch)";
}

}  // namespace varelune::processing::shift
