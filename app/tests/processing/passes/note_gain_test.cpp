/*
 * Tests `passes::apply`, which applies a gain in dB to each note's span of an interleaved float
 * buffer, with a feathered ease at the edges. The placement follows the notes' length edits and
 * timing moves. `passes::measure` reports each note's source peak and RMS. Two tests read a shared
 * JSON table whose cases the page also evaluates. Buffers start as all ones, so every sample after
 * the pass is the applied gain itself, read back in dB by `db_at`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "processing/passes/note_gain.h"

using namespace varelune;
using namespace varelune::processing;
using models::NoteGain;
using models::SungNote;

namespace {

// The single error expected for every refused edit and every bad buffer argument.
const AppError kRefused = AppError::invalid_input("tune_audio", "Invalid, duplicate or stale note volume edit.");

// Builds a note with only its id and times varying; pitch and confidence are fixed.
SungNote note(std::string id, double start, double end) { return SungNote{std::move(id), start, end, 60.0, 60, 1.0}; }

// An interleaved buffer of ones, so a sample's value is the gain applied to it.
std::vector<float> ones(std::size_t frames, std::uint32_t channels) { return std::vector<float>(frames * channels, 1.0f); }

// Converts a sample to dB: 1.0 reads 0 dB and 0.5 reads about -6.02 dB. It only holds for positive
// samples.
double db_at(const std::vector<float>& buffer, std::uint32_t channels, std::size_t frame, std::uint32_t channel = 0) {
    return 20.0 * std::log10(static_cast<double>(buffer[frame * channels + channel]));
}

}  // namespace

// The same cases are evaluated by the page's envelope; both must agree with the table.
TEST(NoteGain, SharedEnvelopeCases) {
    std::ifstream file(std::string(VARELUNE_TEST_DATA) + "/note_gain_cases.json");
    ASSERT_TRUE(file) << "missing fixture";
    const auto fixture = nlohmann::json::parse(file);
    // The table's feather length must equal the pass's constant, or the two envelopes could not
    // agree.
    EXPECT_EQ(fixture["featherSeconds"].get<double>(), passes::FEATHER_SECONDS);
    const double tolerance = fixture["toleranceDb"].get<double>();
    for (const auto& c : fixture["cases"]) {
        const std::string name = c["name"];
        const auto rate = c["sampleRateHz"].get<std::uint32_t>();
        std::vector<SungNote> notes;
        std::vector<NoteGain> gains;
        double last = 0.0;
        for (const auto& r : c["regions"]) {
            std::string id = "n";  // appended: GCC 12 at -O3 misreads "n" + std::string as overlapping
            id += std::to_string(notes.size());
            notes.push_back(note(id, r["startSeconds"], r["endSeconds"]));
            gains.push_back({id, r["gainDb"]});
            // Tracks the latest region end so that the buffer covers every region.
            last = std::max(last, r["endSeconds"].get<double>());
        }
        for (std::uint32_t channels : {1u, 2u}) {
            // The buffer runs one second past the last region, so the trailing ease fits. Each
            // case runs in both mono and stereo.
            auto buffer = ones(static_cast<std::size_t>((last + 1.0) * rate), channels);
            core::CancelFlag cancel{false};
            ASSERT_TRUE(passes::apply(buffer, channels, rate, notes, gains, {}, {}, cancel).ok()) << name;
            for (const auto& probe : c["probes"]) {
                // Probe times round to the nearest frame.
                const auto frame = static_cast<std::size_t>(std::llround(probe["timeSeconds"].get<double>() * rate));
                for (std::uint32_t ch = 0; ch < channels; ++ch)
                    EXPECT_NEAR(db_at(buffer, channels, frame, ch), probe["gainDb"].get<double>(), tolerance)
                        << name << " at " << probe["timeSeconds"] << " s";
            }
        }
    }
}

// Notes placed as a render places them (gains, length edits, timing moves); the page builds the
// same envelope from its baked regions and must read the same values.
TEST(NoteGain, SharedPlacedCases) {
    std::ifstream file(std::string(VARELUNE_TEST_DATA) + "/note_gain_cases.json");
    ASSERT_TRUE(file) << "missing fixture";
    const auto fixture = nlohmann::json::parse(file);
    const double tolerance = fixture["toleranceDb"].get<double>();
    ASSERT_FALSE(fixture["placedCases"].empty());
    for (const auto& c : fixture["placedCases"]) {
        const std::string name = c["name"];
        const auto rate = c["sampleRateHz"].get<std::uint32_t>();
        std::vector<SungNote> notes;
        // Notes, gains, lengths and timing moves are read straight from the table. Move fields
        // follow the order source start, source end, source position, target position.
        for (const auto& n : c["notes"]) notes.push_back(note(n["id"], n["startSeconds"], n["endSeconds"]));
        std::vector<NoteGain> gains;
        for (const auto& g : c["gains"]) gains.push_back({g["noteId"], g["gainDb"]});
        std::vector<models::NoteLength> lengths;
        for (const auto& l : c["lengths"]) lengths.push_back({l["noteId"], l["durationSeconds"]});
        std::vector<models::TimingMove> moves;
        for (const auto& m : c["timingMoves"])
            moves.push_back({m["sourceStartSeconds"], m["sourceEndSeconds"], m["sourceSeconds"], m["targetSeconds"]});
        // The buffer's length comes from the case itself here, not from the notes.
        auto buffer = ones(static_cast<std::size_t>(c["durationSeconds"].get<double>() * rate), 1);
        core::CancelFlag cancel{false};
        ASSERT_TRUE(passes::apply(buffer, 1, rate, notes, gains, lengths, moves, cancel).ok()) << name;
        for (const auto& probe : c["probes"]) {
            const auto frame = static_cast<std::size_t>(std::llround(probe["timeSeconds"].get<double>() * rate));
            EXPECT_NEAR(db_at(buffer, 1, frame), probe["gainDb"].get<double>(), tolerance)
                << name << " at " << probe["timeSeconds"] << " s";
        }
    }
}

// Note 1–2 s at -6 dB, at 48 kHz.
TEST(NoteGain, PaintsOnlyTheFeatheredSpan) {
    const std::vector<SungNote> notes = {note("a", 1.0, 2.0)};
    const std::vector<NoteGain> gains = {{"a", -6.0}};
    auto buffer = ones(48000 * 3, 1);
    core::CancelFlag cancel{false};
    ASSERT_TRUE(passes::apply(buffer, 1, 48000, notes, gains, {}, {}, cancel).ok());
    // 45120 frames is 0.94 s and 98880 is 2.06 s: the ease reaches 60 ms outside the note and no
    // further.
    for (std::size_t f = 0; f < 45120; ++f) ASSERT_EQ(buffer[f], 1.0f) << f;  // before 0.940 s
    for (std::size_t f = 98880; f < buffer.size(); ++f) ASSERT_EQ(buffer[f], 1.0f) << f;  // from 2.060 s
    // Frame 45600 is 0.95 s.
    EXPECT_LT(buffer[45600], 1.0f);  // 10 ms into the ease
    // 10^(-6/20) is about 0.501. The plateau is compared exactly, so every plateau sample must
    // come out as this same float.
    const float plateau = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    // Frames 50880 to 93120.
    for (std::size_t f = 50880; f <= 93120; ++f) ASSERT_EQ(buffer[f], plateau) << f;  // 1.060 s to 1.940 s

    // All-zero edits leave the buffer bit-identical, even with moves and lengths about.
    auto untouched = ones(48000, 2);
    // A negative sample in frame 3, channel 1, shows the comparison covers sign and both channels.
    untouched[7] = -0.25f;
    const auto copy = untouched;
    ASSERT_TRUE(passes::apply(untouched, 2, 48000, notes, std::vector<NoteGain>{{"a", 0.0}},
                                 std::vector<models::NoteLength>{{"a", 0.5}}, {}, cancel).ok());
    // Compares the raw bits, not float values.
    EXPECT_EQ(std::memcmp(untouched.data(), copy.data(), copy.size() * sizeof(float)), 0);
}

TEST(NoteGain, FollowsMovesAndLengths) {
    const std::vector<SungNote> notes = {note("a", 1.0, 2.0), note("b", 2.0, 3.0)};
    const std::vector<NoteGain> gains = {{"a", -6.0}};
    core::CancelFlag cancel{false};
    // At 1000 frames per second, a frame index is milliseconds.
    const std::size_t rate = 1000;
    // A phrase move that holds both notes and the note's own move: the note's own one wins.
    const std::vector<models::TimingMove> moves = {{0.99, 2.01, 1.0, 1.25}, {0.5, 3.5, 1.0, 0.9}};
    auto moved = ones(4 * rate, 1);
    ASSERT_TRUE(passes::apply(moved, 1, rate, notes, gains, {}, moves, cancel).ok());
    // Note a's own move shifts it +0.25 s to 1.25–2.25 s. Each moved edge reads half the -6 dB
    // gain, as the middle of its ease. Note b carries no gain.
    EXPECT_NEAR(db_at(moved, 1, 1250), -3.0, 1e-5);
    EXPECT_NEAR(db_at(moved, 1, 2250), -3.0, 1e-5);
    // Frame 940, where the unmoved ease would have begun, is untouched.
    EXPECT_EQ(moved[1000 - 60], 1.0f);

    auto shortened = ones(4 * rate, 1);
    const std::vector<models::NoteLength> lengths = {{"a", 0.5}};
    // Length 0.5 keeps the moved start at 1.25 s and ends the note at 1.75 s, so the ease ends by
    // 1.81 s.
    ASSERT_TRUE(passes::apply(shortened, 1, rate, notes, gains, lengths, moves, cancel).ok());
    EXPECT_NEAR(db_at(shortened, 1, 1750), -3.0, 1e-5);
    EXPECT_EQ(shortened[1810], 1.0f);
}

TEST(NoteGain, RefusesBadEdits) {
    // Which edits are refused is validation's table (automation/validation_test.cpp); the pass
    // refuses them too, and its own bad buffers.
    const std::vector<SungNote> notes = {note("a", 1.0, 2.0), note("b", 2.0, 3.0)};
    core::CancelFlag cancel{false};
    auto buffer = ones(100, 1);
    const std::vector<NoteGain> stale = {{"a:a", 3.0}};
    // "a:a" names no note, so the edit is stale.
    EXPECT_EQ(passes::apply(buffer, 1, 48000, notes, stale, {}, {}, cancel).error(), kRefused);
    const std::vector<NoteGain> gains = {{"a", 3.0}};
    // Zero channels, a zero sample rate and a zero length are each refused.
    EXPECT_EQ(passes::apply(buffer, 0, 48000, notes, gains, {}, {}, cancel).error(), kRefused);
    EXPECT_EQ(passes::apply(buffer, 1, 0, notes, gains, {}, {}, cancel).error(), kRefused);
    const std::vector<models::NoteLength> no_length = {{"a", 0.0}};
    EXPECT_EQ(passes::apply(buffer, 1, 48000, notes, gains, no_length, {}, cancel).error(), kRefused);

    // A set cancel flag returns `Cancelled` and leaves the buffer untouched.
    cancel = true;
    const auto cancelled = passes::apply(buffer, 1, 48000, notes, gains, {}, {}, cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(buffer, ones(100, 1));
}

TEST(NoteGain, MeasuresSourceLevels) {
    std::vector<float> samples(2 * 1000, 0.0f);
    // Stereo at 1000 Hz, 1 s long: frames 500–699 hold +0.5 and -0.5, so both peak and RMS are
    // 20·log10(0.5) ≈ -6.0206 dBFS.
    for (std::size_t f = 500; f < 700; ++f) {
        samples[2 * f] = 0.5f;
        samples[2 * f + 1] = -0.5f;
    }
    const std::vector<SungNote> notes = {note("loud", 0.5, 0.7), note("silent", 0.1, 0.3), note("outside", 2.0, 3.0)};
    // One level comes back per note, in note order.
    const auto levels = passes::measure(samples, 2, 1000, notes);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].note_id, "loud");
    EXPECT_NEAR(*levels[0].peak_dbfs, -6.0206, 1e-4);
    EXPECT_NEAR(*levels[0].rms_dbfs, -6.0206, 1e-4);
    // A silent note and a note past the buffer both have no peak and no RMS.
    EXPECT_FALSE(levels[1].peak_dbfs);
    EXPECT_FALSE(levels[1].rms_dbfs);
    EXPECT_FALSE(levels[2].peak_dbfs);
    EXPECT_FALSE(levels[2].rms_dbfs);
}
