/*
 * Tests the note timing pass. `resolve_with_lengths` checks requested offsets and lengths and fits
 * them into the room between neighbours and inside the recording. `offset` reads a note's
 * placement from the first timing move that holds it. `fit` shares a length change over parts
 * within their speed limits. `follow_grains` writes output audio along a map of output-to-source
 * frames. `run_map` plans that map for placed notes. `apply_with_lengths` edits a buffer in place
 * and adds `TimingMove` records. Frame numbers in the tests are seconds times 44100.
 */
#include "processing/passes/note_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "processing/analysis/pitch.h"
#include "timing_signals.h"

namespace varelune::processing::passes {
namespace {

using models::NoteLength;
using models::NoteTiming;
using models::SungNote;
using models::TimingMove;

// The MIDI pitch field is left unset; only the id, times, measured pitch and confidence are given.
SungNote note(const char* id, double start, double end) {
    SungNote n;
    n.id = id;
    n.start_seconds = start;
    n.end_seconds = end;
    n.measured_midi = 57.0;
    n.confidence = 0.9;
    return n;
}

// Every refusal from the pass is an invalid-input error under "tune_audio" carrying one of the
// pass's messages.
AppError refusal(std::string_view message) { return AppError::invalid_input("tune_audio", std::string(message)); }

// ---- resolution ---------------------------------------------------------------------------

struct ResolveCase {
    const char* name;
    std::vector<SungNote> notes;
    std::vector<NoteTiming> timing;
    std::vector<NoteLength> lengths;
    std::vector<TimingMove> moves;
    double duration;
    // Resolved entries for the note ids, in the order they are given, with offsets in seconds.
    std::vector<NoteTiming> expected;  // empty with an error
    std::string_view error;
};

TEST(ResolveWithLengths, FitsRequestedOffsetsIntoTheRoomThatIsThere) {
    const std::vector<SungNote> three = {note("a", 1.0, 1.5), note("b", 1.6, 2.0), note("c", 2.1, 2.5)};
    // A phrase move of +60 ms holding notes a and b.
    const std::vector<TimingMove> phrase = {{0.9, 2.05, 1.0, 1.06}};
    const ResolveCase cases[] = {
        {"no edits", three, {}, {}, phrase, 3.0, {}, {}},
        {"within room", three, {{"b", 0.05}}, {}, {}, 3.0, {{"b", 0.05}}, {}},
        {"offset exactly -0.5 is limited by the note before", three, {{"b", -0.5}}, {}, {}, 3.0, {{"b", -0.1}}, {}},
        {"first note of the recording", {note("a", 0.1, 0.4)}, {{"a", -0.2}}, {}, {}, 3.0, {{"a", -0.1}}, {}},
        {"end of the recording", {note("a", 2.0, 2.8)}, {{"a", 0.5}}, {}, {}, 3.0, {{"a", 0.2}}, {}},
        // Two edited neighbours share the 0.1 s before the unedited note c.
        {"neighbours share room",
         {note("a", 1.0, 1.5), note("b", 1.5, 2.0), note("c", 2.1, 2.5)},
         {{"a", 0.3}, {"b", 0.3}}, {}, {}, 3.0, {{"a", 0.1}, {"b", 0.1}}, {}},
        {"resized without a timing entry: added at its automatic offset", three, {{"c", 0.02}}, {{"a", 0.6}},
         phrase, 3.0, {{"c", 0.02}, {"a", 0.06}}, {}},
        {"resized without quantization stays put", three, {}, {{"b", 0.2}}, {}, 3.0, {{"b", 0.0}}, {}},
        {"the phrase move of the note before holds", three, {{"c", -0.3}}, {}, phrase, 3.0, {{"c", -0.04}}, {}},
        {"an explicit 0 undoes the phrase move for that note", three, {{"b", 0.0}}, {}, phrase, 3.0, {{"b", 0.0}}, {}},
        {"length exactly half and twice",
         {note("a", 1.0, 1.5), note("b", 1.6, 2.0), note("c", 2.9, 3.2)},
         {}, {{"a", 0.25}, {"b", 0.8}}, {}, 4.0, {{"a", 0.0}, {"b", 0.0}}, {}},
        // Twice as long would run into c: the resized note is pulled earlier instead.
        {"a longer note makes room before its neighbour",
         {note("a", 0.5, 1.0), note("b", 1.6, 2.0), note("c", 2.1, 2.5)},
         {}, {{"b", 0.8}}, {}, 4.0, {{"b", -0.3}}, {}},
        // b would have to start at 1.5 (after a) yet end by 2.1 (before c) with 0.8 s of length.
        {"no room", three, {{"b", -0.4}}, {{"b", 0.8}}, {}, 3.0, {}, NO_ROOM},
        {"offset beyond 0.5", three, {{"b", 0.5000001}}, {}, {}, 3.0, {}, INVALID_TIMING},
        {"offset not a number", three, {{"b", std::numeric_limits<double>::quiet_NaN()}}, {}, {}, 3.0, {}, INVALID_TIMING},
        {"duplicate timing", three, {{"b", 0.01}, {"b", 0.02}}, {}, {}, 3.0, {}, INVALID_TIMING},
        {"unknown timing note", three, {{"z", 0.01}}, {}, {}, 3.0, {}, INVALID_TIMING},
        {"length 2.01 times", three, {}, {{"a", 1.005}}, {}, 3.0, {}, INVALID_LENGTH},
        {"duplicate length", three, {}, {{"a", 0.6}, {"a", 0.6}}, {}, 3.0, {}, INVALID_LENGTH},
        {"length of a split note's parent", three, {}, {{"a-old", 0.5}}, {}, 3.0, {}, MISSING_RESIZED_NOTE},
    };
    // Error cases must match the error exactly. Other cases must return the expected ids in order,
    // with offsets within 1e-9. A resized note without a timing entry is appended after the given
    // entries.
    for (const ResolveCase& c : cases) {
        const auto resolved = resolve_with_lengths(c.notes, c.timing, c.moves, c.duration, c.lengths);
        if (!c.error.empty()) {
            ASSERT_FALSE(resolved.ok()) << c.name;
            EXPECT_EQ(resolved.error(), refusal(c.error)) << c.name;
            continue;
        }
        ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error().message;
        ASSERT_EQ(resolved->size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*resolved)[i].note_id, c.expected[i].note_id) << c.name;
            EXPECT_NEAR((*resolved)[i].offset_seconds, c.expected[i].offset_seconds, 1e-9) << c.name;
        }
    }
}

// The first move does not hold all of 1.0–1.5. The second holds it exactly and moves 1.0 to 0.9,
// so the offset is -0.1, and the third move is never consulted. With only the first move, no move
// holds the note and the offset is 0.
TEST(Offset, TheFirstMoveHoldingTheWholeNoteWins) {
    const SungNote n = note("a", 1.0, 1.5);
    const std::vector<TimingMove> moves = {{1.2, 1.6, 1.2, 1.3}, {1.0, 1.5, 1.0, 0.9}, {0.0, 2.0, 1.0, 1.05}};
    EXPECT_NEAR(offset(n, moves), -0.1, 1e-12);
    EXPECT_EQ(offset(n, std::span(moves).first(1)), 0.0);
}

// ---- fit ----------------------------------------------------------------------------------

TEST(Fit, SpreadsAChangeOverQuietPartsAndKeepsTheTotal) {
    const Part loud{100, 1.0, 0.75, 1.5};
    const Part quiet{100, 30.0, 0.1, 8.0};
    const Part still{100, 0.0, 1.0, 1.0};
    const std::vector<Part> parts = {loud, quiet, still};
    auto total = [&](const std::vector<double>& speeds) {
        double sum = 0.0;
        for (std::size_t i = 0; i < parts.size(); ++i) sum += parts[i].length * speeds[i];
        return sum;
    };
    // No parts give no speeds, and a total equal to the summed lengths leaves every speed at 1.
    EXPECT_TRUE(fit({}, 50.0).empty());
    EXPECT_EQ(fit(parts, 300.0), std::vector<double>(3, 1.0));
    for (double want : {5.0, 100.0, 250.0, 450.0, 1000.0, 2000.0}) {
        const auto speeds = fit(parts, want);
        // The length-weighted total always matches the request, even outside the limits.
        EXPECT_NEAR(total(speeds), want, 1e-6) << want;
        if (want > 185.0 && want < 1050.0) {  // inside the limits: the quiet part moves most
            EXPECT_GT(std::abs(speeds[1] - 1.0), std::abs(speeds[0] - 1.0)) << want;
            EXPECT_EQ(speeds[2], 1.0) << want;
        }
    }
    // Past the highest speeds every part is scaled alike, in proportion to its highest speed.
    const auto beyond = fit(parts, 2000.0);
    // At 2000 every part is pushed past its limit in proportion to its highest speed: quiet over
    // loud is 8/1.5.
    EXPECT_NEAR(beyond[1] / beyond[0], 8.0 / 1.5, 1e-9);
}

// ---- render -------------------------------------------------------------------------------

constexpr std::uint32_t RATE = 44100;

TEST(Render, TranslatedStretchesAreCopiedAndNothingOutsideTheMapIsWritten) {
    const auto source = test_signals::tones(RATE, 2, 1.0, {{0.0, 1.0, 196.0, 0.5, 30.0}});
    std::vector<float> output(source.size(), 0.5f);
    // Judged by the checks, each point is written output frame first here. Output 1000–9000 plays
    // source 3000–11000, a plain shift of 2000 frames.
    const std::vector<MapPoint> map = {{1000, 3000}, {9000, 11000}};
    core::CancelFlag cancel{false};
    ASSERT_TRUE(follow_grains(source, output, 2, RATE, map, cancel).ok());
    for (std::size_t f = 0; f < source.size() / 2; ++f) {
        for (std::size_t c = 0; c < 2; ++c) {
            // A shifted stretch must be a bit-exact copy. Frames outside the map keep their 0.5.
            const float want = f >= 1000 && f < 9000 ? source[(f + 2000) * 2 + c] : 0.5f;
            ASSERT_EQ(output[f * 2 + c], want) << f;
        }
    }
}

TEST(Render, ShortMapsWriteNothingAndBackwardMapsStillPlayForwards) {
    const auto source = test_signals::tones(RATE, 1, 1.0, {{0.0, 1.0, 220.0}});
    core::CancelFlag cancel{false};
    std::vector<float> output(source.size(), 0.5f);
    // A map spanning 1.4 output frames writes nothing.
    const std::vector<MapPoint> tiny = {{100, 100}, {101.4, 150}};
    ASSERT_TRUE(follow_grains(source, output, 1, RATE, tiny, cancel).ok());
    EXPECT_EQ(output, std::vector<float>(source.size(), 0.5f));

    // Output 4000–24000 takes source 30000 down to 10000. The grains must still play forwards and
    // keep the source's level within 15%.
    const std::vector<MapPoint> backwards = {{4000, 30000}, {24000, 10000}};
    ASSERT_TRUE(follow_grains(source, output, 1, RATE, backwards, cancel).ok());
    double energy = 0.0;
    for (std::size_t f = 0; f < output.size(); ++f) {
        if (f < 4000 || f >= 24000) {
            ASSERT_EQ(output[f], 0.5f) << f;
        } else {
            energy += static_cast<double>(output[f]) * output[f];
        }
    }
    double source_energy = 0.0;
    for (std::size_t f = 10000; f < 30000; ++f) source_energy += static_cast<double>(source[f]) * source[f];
    // Aligned grains keep the level; grains that cancelled each other would not.
    EXPECT_NEAR(energy / source_energy, 1.0, 0.15);
}

// ---- the run's time map --------------------------------------------------------------------

Place place(double src_start, double src_end, double out_start, double out_end) {
    // Places are rounded to whole frames at 44100 Hz, and marked changed whenever the source and
    // output spans differ.
    auto f = [](double seconds) { return std::round(seconds * RATE); };
    Place p{{f(src_start), f(src_end)}, {f(out_start), f(out_end)}, false};
    p.changed = !(p.src == p.out);
    return p;
}

// The output position of the first map point at exactly this source frame.
double out_at(const std::vector<MapPoint>& map, double source) {
    for (const MapPoint& p : map)
        if (p.source == source) return p.output;
    // Gives -1 when no point sits at that source frame.
    return -1.0;
}

TEST(RunMap, LoudTransitionsKeepMostOfTheirLengthAndTakeTimeFromTheNotes) {
    // A continuous loud tone: every gap part may run only between 0.75 and 1.5 times its length.
    const auto copy = test_signals::tones(RATE, 1, 3.0, {{0.5, 2.5, 220.0}});
    struct Case {
        const char* name;
        std::vector<Place> places;
        double a_end, b_start;  // where the earlier note now ends and the later one starts, in frames
    };
    const Case cases[] = {
        // The 0.1 s transition needs 75 ms: the earlier note gives it all.
        {"earlier note gives", {place(1.0, 1.5, 1.1, 1.6), place(1.6, 2.0, 1.6, 2.1)}, 70560 - 3307.5, 70560},
        // The 0.3 s transition needs 225 ms; the short earlier note gives half its 0.1 s, the later
        // note's start moves later for the rest.
        {"then the later note", {place(1.0, 1.1, 1.29, 1.39), place(1.4, 1.8, 1.4, 1.9)}, 61299 - 2205,
         61740 + 9922.5 - 441 - 2205},
    };
    for (const Case& c : cases) {
        const auto planned = run_map(copy, 1, RATE, c.places, 0, 1);
        ASSERT_TRUE(planned.ok()) << c.name;
        EXPECT_NEAR(out_at(planned->map, c.places[0].src.end), c.a_end, 1e-6) << c.name;
        EXPECT_NEAR(out_at(planned->map, c.places[1].src.start), c.b_start, 1e-6) << c.name;
        // The onsets are the first note's placed start and the second note's planned start.
        EXPECT_EQ(planned->onsets, (std::vector<double>{c.places[0].out.start, out_at(planned->map, c.places[1].src.start)}))
            << c.name;
    }
}

TEST(RunMap, AGapThatCannotLastLongEnoughHoldsTheEarlierNote) {
    const auto copy = test_signals::tones(RATE, 1, 3.0, {{0.5, 2.5, 220.0}});
    // Moved 0.5 s earlier before an unedited note at 1.6 s: the 0.1 s loud gap can last at most
    // 0.15 s of the 0.6 s wanted, so the note is held 1.5 times as long and the remaining 0.35 s
    // is spread over the gap beyond its limits, every part alike (3.5 times its length).
    const std::vector<Place> places = {place(1.0, 1.5, 0.5, 1.0), place(1.6, 2.0, 1.6, 2.0)};
    const auto planned = run_map(copy, 1, RATE, places, 0, 0);
    ASSERT_TRUE(planned.ok());
    const auto& map = planned->map;
    // a's end at 1.5 s (66150) is held 1.5 times as long from its new 0.5 s start, so it ends at
    // 1.25 s (55125). The 0.1 s gap then fills 1.25–1.6 s.
    EXPECT_NEAR(out_at(map, 66150), 55125, 1e-6);
    // b is unmoved, so the map ends on it at 1.6 s.
    EXPECT_EQ(map.back(), (MapPoint{70560, 70560}));
    std::size_t gap_points = 0;
    for (std::size_t k = 1; k < map.size(); ++k) {
        if (map[k - 1].source < 66150 || map[k].source > 70560 || map[k].source == map[k - 1].source) continue;
        // Each gap segment with a non-zero source span runs 3.5 times its length: 0.35 s of output
        // for 0.1 s of source.
        EXPECT_NEAR((map[k].output - map[k - 1].output) / (map[k].source - map[k - 1].source), 3.5, 1e-9) << k;
        ++gap_points;
    }
    EXPECT_EQ(gap_points, 20u);
}

TEST(RunMap, RunsRejoinTheRecordingAtAnchorsOrAtTheirNeighbourTail) {
    const auto copy = test_signals::tones(RATE, 1, 5.0, {{0.2, 1.0, 220.0}, {2.0, 2.5, 247.0}});
    struct Case {
        const char* name;
        std::vector<Place> places;
        std::size_t first;
        MapPoint front, back;
    };
    const Case cases[] = {
        {"alone: one second either side", {place(2.0, 2.5, 2.1, 2.6)}, 0, {44100, 44100}, {158760, 158760}},
        {"after a long neighbour: its last 0.25 s", {place(0.2, 1.0, 0.2, 1.0), place(1.5, 2.0, 1.6, 2.1)}, 1,
         {33075, 33075}, {136710, 136710}},
        {"after a short neighbour: its later half", {place(0.8, 1.0, 0.8, 1.0), place(1.5, 2.0, 1.6, 2.1)}, 1,
         {39690, 39690}, {136710, 136710}},
        {"before a neighbour: up to its start", {place(1.5, 2.0, 1.4, 1.9), place(2.5, 3.0, 2.5, 3.0)}, 0,
         {17640, 17640}, {110250, 110250}},
    };
    for (const Case& c : cases) {
        const auto planned = run_map(copy, 1, RATE, c.places, c.first, c.first);
        ASSERT_TRUE(planned.ok()) << c.name;
        EXPECT_EQ(planned->map.front(), c.front) << c.name;
        EXPECT_EQ(planned->map.back(), c.back) << c.name;
    }
    // a placed at 1.2–1.7 runs past b's start at 1.6 and is refused.
    const std::vector<Place> overlapping = {place(1.0, 1.5, 1.2, 1.7), place(1.6, 2.0, 1.6, 2.1)};
    const auto refused = run_map(copy, 1, RATE, overlapping, 0, 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), refusal(OVERLAPS_NOTE));
}

// ---- application --------------------------------------------------------------------------

// Three sung notes with a faint hiss between them (the breath of a real take).
std::vector<float> three_notes(std::size_t channels) {
    auto samples = test_signals::tones(RATE, channels, 4.0,
                                       {{0.5, 1.0, 220.0}, {1.5, 2.0, 247.0, 0.5, 40.0}, {2.6, 3.0, 196.0}});
    test_signals::add_noise(samples, RATE, channels, 0.0, 4.0, 0.0005);
    return samples;
}

const std::vector<SungNote> THREE = {note("a", 0.5, 1.0), note("b", 1.5, 2.0), note("c", 2.6, 3.0)};

TEST(ApplyWithLengths, AMovedNoteComesOutExactlyThatMuchLaterAndNothingElseMoves) {
    for (std::size_t channels : {1u, 2u}) {
        const auto source = three_notes(channels);
        auto buffer = source;
        std::vector<TimingMove> moves;
        core::CancelFlag cancel{false};
        const std::vector<NoteTiming> timing = {{"b", 0.1}};
        ASSERT_TRUE(apply_with_lengths(buffer, channels, RATE, THREE, timing, moves, cancel, {}).ok());

        // b's samples from 1.5 s must come out bit-exact at 1.6 s for all 0.5 s (22050 frames).
        const std::size_t from = 66150;  // 1.5 s
        const std::size_t to = 70560;    // 1.6 s
        for (std::size_t i = 0; i < 22050 * channels; ++i)
            ASSERT_EQ(buffer[to * channels + i], source[from * channels + i]) << "note frame " << i / channels;
        // The run reaches from a's later half (0.75 s) to c's start (2.6 s).
        for (std::size_t f = 0; f < source.size() / channels; ++f) {
            // Frames 33075 to 114660 are 0.75 s to 2.6 s.
            if (f >= 33075 && f < 114660) continue;
            for (std::size_t c = 0; c < channels; ++c)
                ASSERT_EQ(buffer[f * channels + c], source[f * channels + c]) << "frame " << f;
        }
        ASSERT_EQ(moves.size(), 1u);
        // One record is added: b's 1.5–2.0 s span placed from 1.5 to 1.6.
        EXPECT_EQ(moves[0], (TimingMove{1.5, 2.0, 1.5, 1.6}));
    }
}

TEST(ApplyWithLengths, AnExplicitOffsetReplacesThePhraseOffset) {
    // The render after quantization: the phrase holding b was moved 60 ms later.
    auto buffer = test_signals::tones(RATE, 1, 4.0, {{0.5, 1.0, 220.0}, {1.56, 2.06, 247.0}, {2.6, 3.0, 196.0}});
    const auto rendered = buffer;
    std::vector<TimingMove> moves = {{1.2, 2.3, 1.5, 1.56}};
    core::CancelFlag cancel{false};
    const std::vector<NoteTiming> timing = {{"b", 0.0}};
    ASSERT_TRUE(apply_with_lengths(buffer, 1, RATE, THREE, timing, moves, cancel, {}).ok());
    // 68796 is 1.56 s: b now plays what the render had placed 60 ms later, back at its sung 1.5 s.
    for (std::size_t i = 0; i < 22050; ++i) ASSERT_EQ(buffer[66150 + i], rendered[68796 + i]) << i;
    // The new record for b goes before the phrase move, so `offset` finds it first and reads 0.
    const std::vector<TimingMove> expected = {{1.5, 2.0, 1.5, 1.5}, {1.2, 2.3, 1.5, 1.56}};
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(offset(THREE[1], moves), 0.0);
}

TEST(ApplyWithLengths, BlocksMoveANotesSamplesWholeAndLeaveItsSpanSilent) {
    // Stereo frames numbered by their index, so that every sample tells where it came from.
    constexpr std::size_t channels = 2;
    std::vector<float> buffer(static_cast<std::size_t>(4.0 * RATE) * channels);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i / channels) / 1e6f;
    const auto before = buffer;
    std::vector<TimingMove> moves;
    core::CancelFlag cancel{false};
    const std::vector<NoteTiming> timing = {{"b", 0.05}};
    // A length edit is not taken in this form.
    const std::vector<NoteLength> lengths = {{"b", 0.7}};
    // The trailing `true` selects the block form.
    ASSERT_TRUE(apply_with_lengths(buffer, channels, RATE, THREE, timing, moves, cancel, lengths, true).ok());

    const std::size_t from = 66150;                    // b starts at 1.5 s
    const std::size_t to = from + 2205;                // and plays from 1.55 s
    const std::size_t length = 22050;                  // for its 0.5 s
    const std::size_t fade = static_cast<std::size_t>(std::round(BLOCK_FADE_SECONDS * RATE));
    const auto at = [&](const std::vector<float>& b, std::size_t frame, std::size_t c) { return b[frame * channels + c]; };
    for (std::size_t c = 0; c < channels; ++c) {
        // Inside the block, away from its fades, each frame equals b's source frame 2205 earlier.
        for (std::size_t j = fade; j + fade < length; ++j) ASSERT_EQ(at(buffer, to + j, c), at(before, from + j, c)) << j;
        // The span b leaves, after its start fade, becomes silent.
        for (std::size_t f = from + fade; f < to; ++f) ASSERT_EQ(at(buffer, f, c), 0.0f) << f;
        for (std::size_t f = 0; f < from; ++f) ASSERT_EQ(at(buffer, f, c), at(before, f, c)) << f;
        for (std::size_t f = to + length; f < buffer.size() / channels; ++f) ASSERT_EQ(at(buffer, f, c), at(before, f, c)) << f;
        // The block's edges cross over from what lay under it.
        const float edge = at(buffer, to + length - 1, c);
        EXPECT_GT(edge, 0.0f);
        EXPECT_LT(edge, at(before, to + length - 1, c));
    }
    const std::vector<TimingMove> expected = {{1.5, 2.0, 1.5, 1.55}};
    EXPECT_EQ(moves, expected);
}

double measured_hz(const std::vector<float>& samples, std::size_t centre) {
    // The window is the power of two from `next_power_of_two(RATE / 25)`. It is centred on
    // `centre`, so that frame must be at least half a window from either end.
    const std::size_t size = analysis::next_power_of_two(RATE / 25);
    analysis::Detector detector(size);
    std::vector<double> window(size);
    double mean = 0.0;
    for (std::size_t j = 0; j < size; ++j) mean += window[j] = samples[centre - size / 2 + j];
    // The mean is removed before detection. The function returns 0 Hz when nothing is found.
    for (double& x : window) x -= mean / static_cast<double>(size);
    const auto found = detector.detect(window, RATE);
    return found ? found->frequency_hz : 0.0;
}

// RMS of a mono buffer over [from, to) in seconds.
double rms(const std::vector<float>& samples, double from, double to) {
    double sum = 0.0;
    const auto a = static_cast<std::size_t>(from * RATE);
    const auto b = static_cast<std::size_t>(to * RATE);
    for (std::size_t f = a; f < b; ++f) sum += static_cast<double>(samples[f]) * samples[f];
    return std::sqrt(sum / static_cast<double>(b - a));
}

TEST(ApplyWithLengths, ANoteTwiceAsLongKeepsItsOnsetAndPitch) {
    auto source = test_signals::tones(RATE, 1, 4.0, {{0.3, 0.8, 220.0}, {1.5, 2.0, 220.0}, {3.0, 3.4, 196.0}});
    test_signals::add_noise(source, RATE, 1, 0.0, 4.0, 0.0005);
    const std::vector<SungNote> notes = {note("a", 0.3, 0.8), note("b", 1.5, 2.0), note("c", 3.0, 3.4)};
    auto buffer = source;
    std::vector<TimingMove> moves;
    core::CancelFlag cancel{false};
    // b's 0.5 s becomes 1.0 s, ending at 2.5 s, before c at 3.0.
    const std::vector<NoteLength> lengths = {{"b", 1.0}};
    ASSERT_TRUE(apply_with_lengths(buffer, 1, RATE, notes, {}, moves, cancel, lengths).ok());

    // Every 50 ms across the stretched note, the pitch must stay within 5 cents of 220 Hz.
    for (double t = 1.55; t < 2.46; t += 0.05)
        EXPECT_NEAR(1200.0 * std::log2(measured_hz(buffer, static_cast<std::size_t>(t * RATE)) / 220.0), 0.0, 5.0) << t;
    // The onset lands on the placed frame: the level rises where the sung note's did.
    auto onset = [](const std::vector<float>& samples) {
        // Searches frames 60000–70000 (about 1.36–1.59 s) for the first sample over 0.05. 0 is
        // returned when none is found.
        for (std::size_t f = 60000; f < 70000; ++f)
            if (std::abs(samples[f]) > 0.05f) return f;
        return std::size_t{0};
    };
    // The onset must stay within 1 ms, 44.1 frames.
    EXPECT_NEAR(static_cast<double>(onset(buffer)), static_cast<double>(onset(source)), 0.001 * RATE);
    // The stretched tail keeps the sung level within 15%, and what follows 2.55 s stays near
    // silent.
    EXPECT_NEAR(rms(buffer, 2.3, 2.45) / rms(source, 1.7, 1.85), 1.0, 0.15);
    EXPECT_LT(rms(buffer, 2.55, 2.9), 0.01);
    ASSERT_EQ(moves.size(), 1u);
    // The record keeps b's start at 1.5: a length edit alone does not move it.
    EXPECT_EQ(moves[0], (TimingMove{1.5, 2.0, 1.5, 1.5}));

    auto again = source;
    std::vector<TimingMove> again_moves;
    ASSERT_TRUE(apply_with_lengths(again, 1, RATE, notes, {}, again_moves, cancel, lengths).ok());
    // A second run on a fresh copy gives the same samples.
    EXPECT_EQ(again, buffer);
}

TEST(ApplyWithLengths, ExplicitMovesGoFirstAndUnchangedFramesAreNotRetimed) {
    const auto source = three_notes(1);
    core::CancelFlag cancel{false};
    // A zero phrase move over all three notes, so every automatic offset is 0.
    const TimingMove phrase{0.3, 3.3, 0.5, 0.5};  // a phrase move of zero: automatic offsets 0

    auto buffer = source;
    std::vector<TimingMove> moves = {phrase};
    ASSERT_TRUE(apply_with_lengths(buffer, 1, RATE, THREE, {}, moves, cancel, {}).ok());
    // Nothing moves, and the existing move list is left as it was.
    EXPECT_EQ(buffer, source);
    EXPECT_EQ(moves, std::vector<TimingMove>{phrase});

    const std::vector<NoteTiming> timing = {{"c", 0.0}, {"a", 0.0}};
    ASSERT_TRUE(apply_with_lengths(buffer, 1, RATE, THREE, timing, moves, cancel, {}).ok());
    EXPECT_EQ(buffer, source);
    // The explicit zero offsets for c and a add records in the order given, ahead of the phrase
    // move. The audio still does not change.
    const std::vector<TimingMove> expected = {{2.6, 3.0, 2.6, 2.6}, {0.5, 1.0, 0.5, 0.5}, phrase};
    EXPECT_EQ(moves, expected);
}

TEST(ApplyWithLengths, RefusesPlacementsThatDoNotFit) {
    struct Case {
        const char* name;
        std::vector<SungNote> notes;
        std::vector<NoteTiming> timing;
        std::vector<NoteLength> lengths;
        std::string_view error;
    };
    // Traces: z at 3.5–3.8 s moved +0.4 ends at 4.2, past the 4 s buffer. a at 0.1 moved -0.2
    // starts before 0. b moved +0.45 and lengthened to 0.7 spans 1.95–2.65, onto c at 2.6. z
    // detected at 3.5–4.4 already runs past the buffer.
    const Case cases[] = {
        {"past the end", {note("z", 3.5, 3.8)}, {{"z", 0.4}}, {}, OUTSIDE_RECORDING},
        {"before the start", {note("a", 0.1, 0.5)}, {{"a", -0.2}}, {}, OUTSIDE_RECORDING},
        {"onto the next note", THREE, {{"b", 0.45}}, {{"b", 0.7}}, OVERLAPS_NOTE},
        {"duplicate", THREE, {{"b", 0.1}, {"b", 0.1}}, {}, INVALID_TIMING},
        {"detected past the buffer", {note("z", 3.5, 4.4)}, {}, {{"z", 0.45}}, EXTENDS_OUTSIDE},
    };
    const auto source = three_notes(1);
    for (const Case& c : cases) {
        auto buffer = source;
        std::vector<TimingMove> moves;
        core::CancelFlag cancel{false};
        const auto result = apply_with_lengths(buffer, 1, RATE, c.notes, c.timing, moves, cancel, c.lengths);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), refusal(c.error)) << c.name;
        // A refused call adds no records.
        EXPECT_TRUE(moves.empty()) << c.name;
    }
}

TEST(ApplyWithLengths, CancelledBeforeARun) {
    auto buffer = three_notes(1);
    std::vector<TimingMove> moves;
    // The flag is set before the call, so the pass stops before doing any work.
    core::CancelFlag cancel{true};
    const std::vector<NoteTiming> timing = {{"b", 0.1}};
    const auto result = apply_with_lengths(buffer, 1, RATE, THREE, timing, moves, cancel, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, ErrorCode::Cancelled);
}

}  // namespace
}  // namespace varelune::processing::passes
