/*
 * Bakes per-note volume edits into a rendered buffer and measures each note's source level. apply
 * places each edited note where it now plays (its own or phrase timing move, then any length
 * edit), turns it into a +gain step at its start and a −gain step at its end, and merges steps
 * that fall on one instant. It then sweeps the buffer once, easing each step in over a
 * smootherstep window centred on its time. measure is independent of apply and reads only the
 * samples it is given.
 */
#include "processing/passes/note_gain.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <string_view>
#include <unordered_map>

#include "processing/automation/validation.h"

namespace varelune::processing::passes {

namespace {

AppError refuse() {
    return AppError::invalid_input("tune_audio", "Invalid, duplicate or stale note volume edit.");
}

// The first timing move whose source span holds the whole note places it; its own move comes
// before the phrase moves, so a re-timed note finds that one.
double moved_by(const models::SungNote& note, std::span<const models::TimingMove> moves) {
    // Containment allows 1e-8 s on either side, so edges that match only after float rounding
    // still count; with no matching move the note keeps its detected place (0).
    for (const auto& move : moves) {
        if (note.start_seconds >= move.source_start_seconds - 1e-8 &&
            note.end_seconds <= move.source_end_seconds + 1e-8)
            return move.target_seconds - move.source_seconds;
    }
    return 0.0;
}

}  // namespace

double smootherstep(double p) {
    const double x = std::clamp(p, 0.0, 1.0);
    return x * x * x * (10.0 + x * (-15.0 + 6.0 * x));
}

AppResult<void> apply(std::span<float> buffer, std::uint32_t channels, std::uint32_t sample_rate,
                      std::span<const models::SungNote> notes,
                      std::span<const models::NoteGain> gains,
                      std::span<const models::NoteLength> lengths,
                      std::span<const models::TimingMove> moves, const core::CancelFlag& cancel) {
    // Validation runs before anything else, so a refused list is refused even when all its gains
    // are zero; a zero channel count or rate is refused before anything divides by it.
    if (auto valid = automation::validate_note_gains(notes, gains); !valid.ok()) return valid;
    if (channels == 0 || sample_rate == 0) return refuse();
    if (auto c = core::check_cancel(cancel); !c.ok()) return c;
    // All-zero edits return before any frame is touched, which keeps the buffer bit-identical.
    if (std::all_of(gains.begin(), gains.end(), [](const auto& g) { return g.gain_db == 0.0; })) return {};

    std::unordered_map<std::string_view, const models::SungNote*> by_id;
    for (const auto& note : notes) by_id.emplace(note.id, &note);  // the first note of an id wins
    std::unordered_map<std::string_view, double> played_length;
    for (const auto& length : lengths) played_length.emplace(length.note_id, length.duration_seconds);

    std::vector<GainStep> steps;
    steps.reserve(gains.size() * 2);
    for (const auto& gain : gains) {
        if (gain.gain_db == 0.0) continue;
        if (auto c = core::check_cancel(cancel); !c.ok()) return c;
        const models::SungNote& note = *by_id.at(gain.note_id);
        const double start = note.start_seconds + moved_by(note, moves);
        const auto edited = played_length.find(gain.note_id);
        // Example: a note at 1.0–1.5 s moved by +0.2 s with a length edit of 0.8 s spans 1.2–2.0
        // s; a non-finite edge or a length of zero or less is refused.
        const double length =
            edited != played_length.end() ? edited->second : note.end_seconds - note.start_seconds;
        const double end = start + length;
        if (!std::isfinite(start) || !std::isfinite(end) || !(length > 0.0)) return refuse();
        steps.push_back({start, gain.gain_db});
        steps.push_back({end, -gain.gain_db});
    }
    // strong_order is a total order over doubles and stable_sort keeps list order among equal
    // times, so merging sums the same steps in the same order on every run.
    std::stable_sort(steps.begin(), steps.end(), [](const GainStep& a, const GainStep& b) {
        return std::strong_order(a.time_seconds, b.time_seconds) < 0;
    });
    // Steps at the same instant add up, so that two adjacent notes at one gain stay flat across
    // their shared boundary instead of dipping.
    std::vector<GainStep> combined;
    for (const auto& step : steps) {
        if (!combined.empty() && combined.back().time_seconds == step.time_seconds) {
            combined.back().delta_db += step.delta_db;
        } else {
            combined.push_back(step);
        }
    }
    // A merged delta of exactly zero, such as −3 dB ending and +3 dB starting at 2.0 s, would
    // change nothing; when no step is left the buffer is untouched.
    std::erase_if(combined, [](const GainStep& s) { return s.delta_db == 0.0; });
    if (combined.empty()) return {};

    const std::size_t frames = buffer.size() / channels;
    const double rate = static_cast<double>(sample_rate);
    // First frame at or after t, clamped to [0, frames]: at 48 kHz, t = 0.94 s gives frame 45120
    // and any negative time gives 0.
    const auto frame_at = [&](double t) {
        return static_cast<std::size_t>(
            std::min(std::ceil(std::max(t, 0.0) * rate), static_cast<double>(frames)));
    };
    constexpr double WINDOW = 2.0 * FEATHER_SECONDS;
    constexpr std::size_t CANCEL_STRIDE = 16384;

    std::size_t passed = 0;  // steps whose window has closed, summed into the plateau
    std::size_t begun = 0;   // steps whose window has opened
    double plateau = 0.0;
    float plateau_gain = 1.0f;
    std::size_t processed = 0;
    std::size_t f = frame_at(combined.front().time_seconds - FEATHER_SECONDS);
    const std::size_t last = frame_at(combined.back().time_seconds + FEATHER_SECONDS);
    while (f < last) {
        if (processed == CANCEL_STRIDE) {
            if (auto c = core::check_cancel(cancel); !c.ok()) return c;
            processed = 0;
        }
        const double t = static_cast<double>(f) / rate;
        while (begun < combined.size() && combined[begun].time_seconds - FEATHER_SECONDS <= t) ++begun;
        bool plateau_moved = false;
        // All steps share one window width and are sorted by time, so windows open and close in
        // list order; steps in [passed, begun) are mid-ramp and those before `passed` are already
        // in the plateau.
        while (passed < combined.size() && combined[passed].time_seconds + FEATHER_SECONDS <= t) {
            plateau += combined[passed].delta_db;
            ++passed;
            plateau_moved = true;
        }
        if (plateau_moved) plateau_gain = static_cast<float>(std::pow(10.0, plateau / 20.0));
        const bool open = begun > passed;
        // With no ramp in progress and a zero plateau the frames would stay as they are, so the
        // sweep jumps to the next window's first frame, always moving at least one frame.
        if (!open && plateau == 0.0 && begun < combined.size()) {
            // Nothing to paint until the next step's window opens.
            f = std::max(frame_at(combined[begun].time_seconds - FEATHER_SECONDS), f + 1);
            continue;
        }
        double db = plateau;
        // Example: a +6 dB note at 1.0–2.0 s ramps from 0.94 s, is at smootherstep(0.5) = 0.5,
        // i.e. 3 dB, at 1.0 s, holds 6 dB (gain ≈ 1.995) from 1.06 s to 1.94 s and is back at 3 dB
        // at 2.0 s.
        for (std::size_t j = passed; j < begun; ++j)
            db += combined[j].delta_db *
                  smootherstep((t - combined[j].time_seconds + FEATHER_SECONDS) / WINDOW);
        if (db != 0.0) {
            // Outside a ramp the cached plateau gain is used, so pow runs only while a ramp is
            // open.
            const float gain = open ? static_cast<float>(std::pow(10.0, db / 20.0)) : plateau_gain;
            float* frame = buffer.data() + f * channels;
            for (std::uint32_t ch = 0; ch < channels; ++ch) frame[ch] *= gain;
        }
        ++processed;
        ++f;
    }
    return {};
}

// Note edges are found by rounding, not the ceiling apply uses; an end before the start, or a span
// past the buffer, gives an empty or clipped window.
std::vector<models::NoteLevel> measure(std::span<const float> samples, std::uint32_t channels,
                                       std::uint32_t sample_rate,
                                       std::span<const models::SungNote> notes) {
    std::vector<models::NoteLevel> levels;
    levels.reserve(notes.size());
    const double rate = static_cast<double>(sample_rate);
    const auto sample_at = [&](double t) {
        const double index = std::round(std::max(t, 0.0) * rate) * static_cast<double>(channels);
        return static_cast<std::size_t>(std::min(index, static_cast<double>(samples.size())));
    };
    for (const auto& note : notes) {
        const std::size_t a = sample_at(note.start_seconds);
        const std::size_t b = std::max(a, sample_at(note.end_seconds));
        double peak = 0.0;
        double squares = 0.0;
        for (std::size_t i = a; i < b; ++i) {
            const double v = samples[i];
            peak = std::max(peak, std::abs(v));
            squares += v * v;
        }
        const double rms = b > a ? std::sqrt(squares / static_cast<double>(b - a)) : 0.0;
        models::NoteLevel level{note.id, std::nullopt, std::nullopt};
        // An RMS of 0.5 gives about −6.02 dBFS; a zero RMS or peak leaves that field empty.
        if (rms > 0.0) level.rms_dbfs = 20.0 * std::log10(rms);
        if (peak > 0.0) level.peak_dbfs = 20.0 * std::log10(peak);
        levels.push_back(std::move(level));
    }
    return levels;
}

}  // namespace varelune::processing::passes
