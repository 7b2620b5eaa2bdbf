// The prepared analysis and the automation cache: what a changed setting recomputes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/automation/control_cache.h"
#include "automation_fixtures.h"

// The fixtures bring varelune, the automation namespace and the records the suites use.
using namespace automation_fixtures;

// ---- Prepared analysis and automation cache ------------------------------------------------------

TEST(TuningPrepared, FingerprintFeedsIdsAndFrameBits) {
    // SipHash-1-3 (zero keys) of "analysis-7" 0xff "asset-3" 0xff, then per frame the time's bits,
    // 1 and the frequency's bits (or 0 when unvoiced), the confidence's bits; as computed by
    // PYTHONHASHSEED=0 python3 hash() of those bytes.
    PitchAnalysis analysis;
    analysis.analysis_id = "analysis-7";
    analysis.asset_id = "asset-3";
    analysis.frames = {{0.0, 220.0, 0.9}, {0.02, std::nullopt, 0.0}};
    // The expected value is fixed, so any change to which fields feed the fingerprint, or to their
    // order, fails here.
    EXPECT_EQ(analysis_fingerprint(analysis), 0x706ad89bb8328cdeULL);
}

TEST(TuningPrepared, ReusedWhileTheFingerprintMatches) {
    const auto analysis = steady_note(59.7);
    const auto first = prepare_analysis(analysis, nullptr);
    // While the fingerprint matches, the earlier result comes back as the same shared object, not
    // as a fresh computation.
    EXPECT_EQ(prepare_analysis(analysis, first).get(), first.get());
    EXPECT_EQ(first->expressive.size(), analysis.frames.size());
    EXPECT_EQ(first->estimates.size(), analysis.frames.size());

    auto nudged = analysis;
    // nextafter toward 2.0 raises the confidence by one ulp, the smallest change possible; even
    // that must change the fingerprint and force a new preparation.
    nudged.frames[60].confidence = std::nextafter(nudged.frames[60].confidence, 2.0);
    const auto second = prepare_analysis(nudged, first);
    EXPECT_NE(second.get(), first.get());
    EXPECT_FALSE(same_prepared(*first, *second));
    auto renoted = analysis;
    renoted.notes.clear();
    // The notes do not feed the fingerprint, so clearing them still reuses the first preparation.
    EXPECT_EQ(prepare_analysis(renoted, first).get(), first.get());
}

namespace {

// A 60-second take that is prepared once. `run` passes the same analysis, duration and preparation
// with each new settings and optional previous cache, and turns errors into failed expectations
// and an empty cache. `prepared` is initialised from `take`, so `take` must stay declared first.
struct Cached {
    synthetic::Take take = synthetic::long_take(60.0);
    PreparedAnalysis prepared = prepared_for(take.analysis);

    ControlCache run(const TuningSettings& s, const ControlCache* previous) {
        auto result = controls_cached(take.analysis, s, take.duration, prepared, previous);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        return result.ok() ? std::move(result).value() : ControlCache{};
    }
    const models::SungNote& note(std::size_t k) const { return take.analysis.notes[k]; }
};

// The previous automation with a mark that no computation writes, so that reuse shows.
ControlCache poisoned(ControlCache cache) {
    // Every point is marked with hz -1.0, so a -1.0 in a later result shows that the point was
    // copied from this cache.
    for (auto& c : cache.automation) c.hz = -1.0;
    // The marker survives only if the previous corrected set is carried over rather than rebuilt.
    cache.corrected.insert("poison");
    return cache;
}

// A byte comparison is stricter than ==: it tells 0.0 from -0.0, so points outside the edit must
// be bit-for-bit copies.
bool same_bits(const Control& a, const Control& b) { return std::memcmp(&a, &b, sizeof(Control)) == 0; }

}  // namespace

TEST(TuningCache, OneNoteChangeRecomputesOnlyItsNeighbourhood) {
    Cached cached;
    auto s = keep_settings(0.6, 40.0);
    // This is a 30 % vibrato reduction with no cent limit.
    s.vibrato = models::VibratoControl{0.3, std::nullopt};
    const ControlCache before = cached.run(s, nullptr);
    ASSERT_FALSE(before.corrected.empty());

    const auto& changed = cached.note(50);
    auto edited = s;
    // The target is one semitone above the note's rounded measured pitch; for example, 59.7 rounds
    // to 60, giving 61.
    edited.note_overrides = {NoteOverride::target(changed.id, static_cast<std::uint8_t>(std::lround(changed.measured_midi) + 1))};
    const ControlCache after = cached.run(edited, &before);
    const ControlCache full = cached.run(edited, nullptr);
    ASSERT_EQ(after.automation.size(), before.automation.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < after.automation.size(); ++i) {
        const double t = static_cast<double>(i) * CONTROL_SECONDS;
        // Outside one second on either side of the edited note, points must be bit-identical;
        // inside, they may change.
        if (t < changed.start_seconds - 1.0 || t > changed.end_seconds + 1.0) {
            EXPECT_TRUE(same_bits(after.automation[i], before.automation[i])) << t;
        }
        if (!(after.automation[i] == before.automation[i])) ++differing;
    }
    // At least one point must differ, or a cache that ignored edits would pass.
    EXPECT_GT(differing, 0u);
    // The patch agrees with a whole computation of the new settings.
    EXPECT_EQ(after.automation, full.automation);
    EXPECT_EQ(after.corrected, full.corrected);

    // Only the copied span is replaced: outside it the previous points survive untouched.
    const ControlCache patched = cached.run(edited, &(const ControlCache&)poisoned(before));
    for (std::size_t i = 0; i < patched.automation.size(); ++i) {
        const double t = static_cast<double>(i) * CONTROL_SECONDS;
        // The copied span is one second on either side, with 1e-9 of slack. Points within one
        // control beyond it are left unchecked, because the span edge can round to either side.
        const bool copied = t >= changed.start_seconds - 1.0 - 1e-9 && t <= changed.end_seconds + 1.0 + 1e-9;
        if (t < changed.start_seconds - 1.0 - CONTROL_SECONDS || t > changed.end_seconds + 1.0 + CONTROL_SECONDS) {
            EXPECT_EQ(patched.automation[i].hz, -1.0) << t;
        } else if (copied) {
            EXPECT_NE(patched.automation[i].hz, -1.0) << t;
        }
    }
    // Corrected entries come from the previous cache outside the patch, so the marker stays.
    EXPECT_TRUE(patched.corrected.contains("poison"));
}

TEST(TuningCache, ChangesThatLeaveThePitchAloneReuseTheAutomation) {
    Cached cached;
    auto s = keep_settings(0.8, 20.0);
    // The note keeps its own rounded pitch as target, and the list holds two entries so that the
    // reorder case has something to swap.
    s.note_overrides = {NoteOverride::unchanged(cached.note(3).id), NoteOverride::target(cached.note(8).id,
                        static_cast<std::uint8_t>(std::lround(cached.note(8).measured_midi)))};
    // The base is poisoned, so a reused result must come back with the -1.0 hz and "poison" marks
    // intact.
    const ControlCache base = poisoned(cached.run(s, nullptr));

    struct Case { const char* name; void (*edit)(TuningSettings&, const Cached&); };
    const Case reused[] = {
        {"gain", [](TuningSettings& e, const Cached& c) { e.note_gain = {{c.note(5).id, -4.0}}; }},
        {"timing", [](TuningSettings& e, const Cached& c) { e.note_timing = {{c.note(5).id, 0.1}}; }},
        {"length", [](TuningSettings& e, const Cached& c) { e.note_lengths = {{c.note(5).id, 0.4}}; }},
        {"quantization", [](TuningSettings& e, const Cached&) { e.quantization = models::QuantizationSettings{true, 120.0, 0.0, 2, 0.5}; }},
        {"override order", [](TuningSettings& e, const Cached&) { std::swap(e.note_overrides[0], e.note_overrides[1]); }},
    };
    // None of these edits touch pitch, so the result must equal the poisoned base exactly.
    for (const auto& c : reused) {
        TuningSettings edited = s;
        c.edit(edited, cached);
        const ControlCache result = cached.run(edited, &base);
        EXPECT_EQ(result.automation, base.automation) << c.name;
        EXPECT_EQ(result.corrected, base.corrected) << c.name;
    }

    const Case recomputed[] = {
        {"amount", [](TuningSettings& e, const Cached&) { e.correction_amount = 0.7; }},
        {"speed", [](TuningSettings& e, const Cached&) { e.correction_speed_ms = 30.0; }},
        {"key", [](TuningSettings& e, const Cached&) { e.key_override = models::MusicalKey{}; }},
        {"vibrato", [](TuningSettings& e, const Cached&) { e.vibrato = models::VibratoControl{}; }},
        {"vibrato amount", [](TuningSettings& e, const Cached&) { e.vibrato_amount = 1.0; }},
        {"preserve vibrato", [](TuningSettings& e, const Cached&) { e.preserve_vibrato = false; }},
        {"formants", [](TuningSettings& e, const Cached&) { e.preserve_formants = true; }},
        {"split", [](TuningSettings& e, const Cached& c) { e.note_splits = {{c.note(30).id, c.note(30).start_seconds + 0.2}}; }},
    };
    // Each of these must recompute the whole take: no marker in corrected and no -1.0 hz anywhere.
    for (const auto& c : recomputed) {
        TuningSettings edited = s;
        c.edit(edited, cached);
        const ControlCache result = cached.run(edited, &base);
        EXPECT_FALSE(result.corrected.contains("poison")) << c.name;
        for (const auto& point : result.automation) ASSERT_NE(point.hz, -1.0) << c.name;
    }

    // Another prepared analysis, or another duration, is never patched.
    ControlCache foreign = base;
    // Flipping the low bit makes the cache's fingerprint differ from the prepared analysis's.
    foreign.fingerprint ^= 1;
    EXPECT_FALSE(cached.run(s, &foreign).corrected.contains("poison"));
    // The duration is 59 s instead of the take's, with an otherwise identical call.
    auto shorter = controls_cached(cached.take.analysis, s, 59.0, cached.prepared, &base);
    ASSERT_TRUE(shorter.ok());
    EXPECT_FALSE(shorter->corrected.contains("poison"));

    // Dropping a note's last entry counts as a change of that note only.
    TuningSettings dropped = s;
    // Removing note 3's "unchanged" decision redoes only that note's neighbourhood; the last point
    // keeps its -1.0 and "poison" stays.
    dropped.note_overrides.erase(dropped.note_overrides.begin());
    const ControlCache after_drop = cached.run(dropped, &base);
    EXPECT_TRUE(after_drop.corrected.contains("poison"));
    EXPECT_EQ(after_drop.automation.back().hz, -1.0);
}

TEST(TuningCache, PatchesKeepThePseudoIdAndReportFailures) {
    Cached cached;
    auto s = keep_settings(0.5);
    ControlCache base = cached.run(s, nullptr);
    // VIBRATO_BETWEEN_NOTES is no note id, so a patch for note 20 must carry it over instead of
    // dropping it.
    base.corrected.insert(VIBRATO_BETWEEN_NOTES);
    TuningSettings edited = s;
    edited.note_overrides = {NoteOverride::unchanged(cached.note(20).id)};
    EXPECT_TRUE(cached.run(edited, &base).corrected.contains(VIBRATO_BETWEEN_NOTES));

    // A failing patch leaves the caller's cache as it was and reports the sentence.
    edited.note_overrides = {NoteOverride::target(cached.note(20).id, 127)};
    // The copy is taken before the call, so `base` can be checked afterwards for any change.
    const ControlCache copy = base;
    auto failed = controls_cached(cached.take.analysis, edited, cached.take.duration, cached.prepared, &base);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().operation, "tune_audio");
    EXPECT_EQ(base.automation, copy.automation);
    EXPECT_EQ(base.corrected, copy.corrected);
}

// The keys come from the field tables: a change to a field the automation reads changes its key
// (the global one, or its note's for a per-note list), and a change to one it ignores does not.
TEST(TuningCache, SettingsKeysFollowTheFieldsTheAutomationReads) {
    const auto analysis = steady_note(60.3);
    TuningSettings base = keep_settings(0.5);
    // The base already has a per-note amount, so the "note amount" case changes an entry rather
    // than adding one.
    base.note_correction = {{"n0", 0.5}};
    const auto base_keys = settings_keys(analysis, base, 2.0);
    enum class Changes { Global, Local, Nothing };
    struct Case { const char* name; void (*edit)(TuningSettings&); Changes changes; };
    const Case cases[] = {
        {"correction amount", [](TuningSettings& s) { s.correction_amount = 0.6; }, Changes::Global},
        {"speed", [](TuningSettings& s) { s.correction_speed_ms = 20.0; }, Changes::Global},
        {"formants", [](TuningSettings& s) { s.preserve_formants = true; }, Changes::Global},
        {"key", [](TuningSettings& s) { s.key_override = models::MusicalKey{models::PitchClass::D, models::Scale::Minor}; },
         Changes::Global},
        {"vibrato limit", [](TuningSettings& s) { s.vibrato = models::VibratoControl{0.5, 50.0}; }, Changes::Global},
        {"split", [](TuningSettings& s) { s.note_splits = {{"n0", 1.0}}; }, Changes::Global},
        {"note amount", [](TuningSettings& s) { s.note_correction = {{"n0", 0.7}}; }, Changes::Local},
        {"note decision", [](TuningSettings& s) { s.note_overrides = {NoteOverride::target("n0", 60)}; },
         Changes::Local},
        {"note opening", [](TuningSettings& s) { s.note_attacks = {{"n0", 0.5, 10.0, 100.0}}; }, Changes::Local},
        {"note timing", [](TuningSettings& s) { s.note_timing = {{"n0", 0.05}}; }, Changes::Nothing},
        {"note length", [](TuningSettings& s) { s.note_lengths = {{"n0", 0.8}}; }, Changes::Nothing},
        {"note gain", [](TuningSettings& s) { s.note_gain = {{"n0", 3.0}}; }, Changes::Nothing},
        {"quantization", [](TuningSettings& s) { s.quantization = models::QuantizationSettings{true, 100.0, 0.0, 2, 0.5}; },
         Changes::Nothing},
    };
    for (const auto& c : cases) {
        TuningSettings edited = base;
        c.edit(edited);
        const auto keys = settings_keys(analysis, edited, 2.0);
        // Each case must move exactly the key its Changes names and leave the other one equal.
        EXPECT_EQ(keys.global != base_keys.global, c.changes == Changes::Global) << c.name;
        EXPECT_EQ(keys.local != base_keys.local, c.changes == Changes::Local) << c.name;
    }

    // An unchanged target midi of an "unchanged" decision is not part of it, as on the wire.
    TuningSettings unchanged = base;
    unchanged.note_overrides = {NoteOverride::unchanged("n0")};
    TuningSettings stray = unchanged;
    // The midi of an "unchanged" decision is set only to show that it stays out of the local key.
    stray.note_overrides[0].midi = 61;
    EXPECT_EQ(settings_keys(analysis, unchanged, 2.0).local, settings_keys(analysis, stray, 2.0).local);
    // The notes and the duration are part of the global key.
    EXPECT_NE(settings_keys(steady_note(60.3, 0.5, 1.4), base, 2.0).global, base_keys.global);
    // A 2.5 s take instead of 2.0 s must change the global key.
    EXPECT_NE(settings_keys(analysis, base, 2.5).global, base_keys.global);
}
