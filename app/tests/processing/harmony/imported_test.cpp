#include "processing/harmony/imported.h"
#include "processing/harmony/voice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "processing/analysis/analysis.h"
#include "processing/codec/decode.h"
#include "render_fixtures.h"

namespace {

using namespace varelune;
using namespace varelune::processing;
using harmony::imported_moves;
using harmony::LeadNote;
using models::SungNote;

const models::ChordSpan FSM{0, 4, 6, {6, 9, 1}};

std::vector<LeadNote> leads() {
    return {{SungNote{"l1", 0.5, 1.5, 61.2, 61, 0.9}, 61}, {SungNote{"l2", 2.0, 3.0, 61.0, 61, 0.9}, 61}};
}

const std::set<std::string, std::less<>> FIRST{"l1"};

SungNote voice(double start, double end, double midi) { return SungNote{"v", start, end, midi, std::nullopt, 0.9}; }

TEST(ImportedMoves, MovesOnlyNotesUnderChordBoundLeadNotes) {
    const auto moves =
        imported_moves(leads(), FIRST, {{FSM}}, {{voice(2.05, 2.95, 63.8), voice(0.6, 1.4, 64.1), voice(0.0, 0.2, 66.0)}});
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0].start, 0.0);
    EXPECT_EQ(moves[0].semitones, 0.0);  // under no lead note
    EXPECT_EQ(moves[1].start, 0.6);
    EXPECT_EQ(moves[1].semitones, 2.0);  // E to F#
    EXPECT_EQ(moves[2].start, 2.05);
    EXPECT_EQ(moves[2].semitones, 0.0);  // that lead note is not set to the chord
    for (const auto& m : moves) EXPECT_FALSE(m.chosen || m.keep || m.lead != 0);
}

TEST(ImportedMoves, KeepsItsSideOfTheLeadAndChordTones) {
    struct Case {
        double midi;
        double move;
    };
    for (const auto& c : {Case{59, -2}, Case{54, 0}}) {
        const auto moves = imported_moves(leads(), FIRST, {{FSM}}, {{voice(0.5, 1.5, c.midi)}});
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].semitones, c.move) << c.midi;
    }
    EXPECT_EQ(imported_moves(leads(), FIRST, {}, {{voice(0.6, 1.4, 64.1)}})[0].semitones, 0.0);
}

// A harmony recording: the off-key vocal itself, with the lead's own analysis as the lead.
struct Voice {
    bench::vocal::OffKeySong song = bench::vocal::off_key_song(8.0, 1, 44100, 11);
    core::AudioAsset asset = test::asset_of_vocal(song.vocal, "asset-v");
    models::PitchAnalysis analysis;
    std::shared_ptr<const automation::PreparedAnalysis> prepared;
    Voice() {
        const std::atomic<bool> never(false);
        analysis = std::move(analysis::run(asset, never)).value();
        prepared = automation::prepare_analysis(analysis, nullptr);
    }
};

TEST(RenderImported, ReencodesAVoiceWithNothingToMove) {
    const Voice v;
    models::ImportedHarmonyRequest request{v.analysis.analysis_id, {}, "k", {}, {}};
    const std::atomic<bool> never(false);
    const auto bytes = harmony::render_imported(v.analysis, *v.prepared, request, v.asset, v.analysis, never);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    EXPECT_EQ(*bytes, *harmony::encode(v.asset.samples, 1, 44100));

    request.analysis_id = "analysis-other";
    const auto wrong = harmony::render_imported(v.analysis, *v.prepared, request, v.asset, v.analysis, never);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().message, harmony::NOT_THIS_RECORDING);
}

TEST(RenderImported, MovesThePhraseUnderAChordBoundNoteAndCopiesTheRest) {
    const Voice v;
    // The lead's first note is set to a chord whose nearest tone lies three semitones above what
    // the voice sings there.
    const auto& first = v.analysis.notes.front();
    const int sung = static_cast<int>(std::lround(first.measured_midi));
    const auto root = static_cast<std::uint8_t>(((sung + 3) % 12 + 12) % 12);
    models::ChordSpan chord{first.start_seconds - 0.01, first.end_seconds + 0.01, root,
                            {root, static_cast<std::uint8_t>((root + 4) % 12), static_cast<std::uint8_t>((root + 7) % 12)}};
    models::ImportedHarmonyRequest request{v.analysis.analysis_id, {}, "k", {chord}, {first.id}};
    // The lead is corrected a major third below what the voice sings there.
    request.settings.note_overrides = {models::NoteOverride::target(first.id, static_cast<std::uint8_t>(sung - 4))};
    const std::atomic<bool> never(false);
    const auto bytes = harmony::render_imported(v.analysis, *v.prepared, request, v.asset, v.analysis, never);
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    const auto plain = test::read_int_wav(*harmony::encode(v.asset.samples, 1, 44100));
    const auto moved = test::read_int_wav(*bytes);
    ASSERT_EQ(moved.values.size(), plain.values.size());
    // Later phrases are copied sample for sample (the peak did not change the gain).
    const std::size_t later = static_cast<std::size_t>((v.song.notes.back().start) * 44100);
    for (std::size_t i = later; i < plain.values.size(); ++i) ASSERT_EQ(moved.values[i], plain.values[i]) << i;
    // The note itself moves to the chord tone, keeping the singer's own intonation.
    auto decoded = codec::decode(*bytes, "moved.wav", never);
    const auto measured = analysis::run(*decoded, never);
    const double now = test::body_midi(measured->frames, first.start_seconds, first.end_seconds);
    const double before = test::body_midi(v.analysis.frames, first.start_seconds, first.end_seconds);
    EXPECT_NEAR(now, before + 3, 0.05);
}

}  // namespace
