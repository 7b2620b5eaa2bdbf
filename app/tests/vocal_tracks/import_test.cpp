/*
 * Checks vocal track ids, importing singers beside the lead and removing them, by calling the
 * vocal_tracks functions directly on an AudioState with a short WAV written to a temporary
 * directory. The tests cover the limit of fifteen singers and show that a refused, failed or
 * cancelled import leaves the track map as it was. They also check that removal is refused while
 * the state is held busy.
 */
#include <gtest/gtest.h>

#include <string>

#include "session_fixtures.h"
#include "state/audio_state.h"
#include "temp_dir.h"
#include "vocal_tracks/import.h"

using namespace varelune;
using namespace session_fixtures;

namespace {

// Counts the tracks under the slot. A failed read fails the test and leaves the count at 0.
std::size_t track_count(const state::AudioState& audio) {
    std::size_t n = 0;
    EXPECT_TRUE(audio.track_states->with("t", [&](auto& tracks) { n = tracks.size(); }).ok());
    return n;
}

// The same error answers both a full map and an id that is already loaded.
const AppError LIMIT = AppError::invalid_input("vocal_tracks", std::string(vocal_tracks::TRACK_LIMIT_MESSAGE));

TEST(VocalTrackIds, OneToSixtyFourSafeBytesAndNeverLead) {
    // 64 bytes pass and 65 fail, and "Lead" passes but "lead" does not. Empty, a space, a slash
    // and non-ASCII bytes all fail.
    const std::pair<std::string, bool> cases[] = {
        {std::string(64, 'x'), true}, {"Lead", true}, {"singer-0b7e_A", true}, {std::string(65, 'x'), false},
        {"", false}, {"lead", false}, {"two words", false}, {"s\xc3\xa9", false}, {"a/b", false},
    };
    for (const auto& [id, ok] : cases) {
        auto checked = vocal_tracks::check_track_id(id);
        EXPECT_EQ(checked.ok(), ok) << id;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error(), AppError::invalid_input("vocal_tracks", "Choose a valid vocal track id.")) << id;
        }
        // Removing from an empty state succeeds exactly when the id is valid: the id is checked
        // first, and an absent track is not an error.
        auto removed = vocal_tracks::remove_vocal_track(state::AudioState(), {id});
        EXPECT_EQ(removed.ok(), ok) << id;
    }
}

// Fifteen singers fit. The sixteenth import is refused with LIMIT, and the map still holds
// fifteen.
TEST(VocalTrackImport, FifteenSingersBesideTheLeadAndNoMore) {
    TempDir dir;
    state::AudioState audio;
    const std::string path = dir.file("singer.wav", wav(0.2));
    for (int i = 0; i < 15; ++i) {
        auto imported = vocal_tracks::import_vocal_track(audio, {"singer-" + std::to_string(i), path});
        ASSERT_TRUE(imported.ok()) << i << ": " << imported.error().message;
        EXPECT_EQ(imported->file_name, "singer.wav");
        // The new singer is found by its recording's id, and shares the main flags.
        auto owner = audio.owner(imported->asset_id, state::IdKind::Asset);
        ASSERT_TRUE(owner.ok());
        EXPECT_EQ(owner->busy_flag, audio.busy_flag);
        EXPECT_EQ(owner->cancel_requested, audio.cancel_requested);
    }
    auto full = vocal_tracks::import_vocal_track(audio, {"singer-15", path});
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), LIMIT);
    EXPECT_EQ(track_count(audio), 15u);
}

TEST(VocalTrackImport, ALoadedIdACancelOrABadFileLeavesTheMap) {
    TempDir dir;
    state::AudioState audio;
    const std::string path = dir.file("singer.wav", wav(0.2));
    auto first = vocal_tracks::import_vocal_track(audio, {"Lead", path});
    ASSERT_TRUE(first.ok());

    auto again = vocal_tracks::import_vocal_track(audio, {"Lead", path});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), LIMIT);

    auto bad = vocal_tracks::import_vocal_track(audio, {"other", dir.file("bad.wav", {1, 2, 3})});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().operation, "import_audio");

    // With cancel raised before the call, the import ends Cancelled. After all three refusals only
    // the first track remains, and its asset still resolves.
    audio.cancel_requested->store(true);
    auto cancelled = vocal_tracks::import_vocal_track(audio, {"other", path});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(track_count(audio), 1u);
    EXPECT_TRUE(audio.get(first->asset_id).ok());
}

TEST(VocalTrackRemove, DropsOneSingerAndNothingElse) {
    TempDir dir;
    state::AudioState audio;
    const std::string path = dir.file("singer.wav", wav(0.2));
    auto kept = vocal_tracks::import_vocal_track(audio, {"kept", path});
    auto gone = vocal_tracks::import_vocal_track(audio, {"gone", path});
    ASSERT_TRUE(kept.ok() && gone.ok());

    ASSERT_TRUE(vocal_tracks::remove_vocal_track(audio, {"gone"}).ok());
    ASSERT_TRUE(vocal_tracks::remove_vocal_track(audio, {"never-loaded"}).ok());
    auto lost = audio.get(gone->asset_id);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().message, state::NOT_LOADED_MESSAGE);
    EXPECT_TRUE(audio.get(kept->asset_id).ok());

    // While the value from start() is held the state is busy, so removing "kept" is refused with
    // busy_error and the map keeps its one track.
    auto held = audio.start();
    ASSERT_TRUE(held.ok());
    auto busy = vocal_tracks::remove_vocal_track(audio, {"kept"});
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), state::busy_error());
    EXPECT_EQ(track_count(audio), 1u);
}

}  // namespace
