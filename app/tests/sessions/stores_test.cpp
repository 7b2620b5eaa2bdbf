/*
 * Exercises the backing slot and the harmony file store of an AudioState, both read through
 * with(). The backing slot holds one buffer of 1 to BACKING_LIMIT bytes, and each staging replaces
 * the last under an id with a larger number. The harmony store maps the page's ids to buffers read
 * from disk. An import replaces an entry with the same id, but a refusal or a cancellation leaves
 * every entry in place. Reads return the stored buffer itself, and the stored total is bounded by
 * HARMONY_FILES_LIMIT.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "session_fixtures.h"
#include "sessions/bundle.h"
#include "sessions/stores.h"
#include "state/audio_state.h"
#include "temp_dir.h"

using namespace varelune;
using namespace session_fixtures;
using processing::core::SharedBytes;

namespace {

// Copies the slot out inside with(), so it can be inspected after the call returns.
std::optional<state::StagedAudio> staged(const state::AudioState& audio) {
    std::optional<state::StagedAudio> out;
    EXPECT_TRUE(audio.staged_backing->with("t", [&](auto& slot) { out = slot; }).ok());
    return out;
}

TEST(BackingStore, StagesOneToOneHundredTwentyEightMebibytes) {
    state::AudioState audio;
    auto full = sessions::stage_backing(audio, Bytes(sessions::BACKING_LIMIT, 1));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(staged(audio)->bytes->size(), sessions::BACKING_LIMIT);

    const AppError too_large = sessions::refusal(sessions::BACKING_TOO_LARGE);
    // Zero bytes and one byte over the limit get the same refusal, and neither disturbs the full
    // staging still in the slot.
    for (std::size_t size : {std::size_t{0}, std::size_t{sessions::BACKING_LIMIT + 1}}) {
        auto refused = sessions::stage_backing(audio, Bytes(size, 2));
        ASSERT_FALSE(refused.ok()) << size;
        EXPECT_EQ(refused.error(), too_large) << size;
    }
    EXPECT_EQ(staged(audio)->id, full->backing_id);
}

TEST(BackingStore, EachStagingReplacesTheLastUnderALargerId) {
    state::AudioState audio;
    auto first = sessions::stage_backing(audio, Bytes{1});
    auto second = sessions::stage_backing(audio, Bytes{2});
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->backing_id.rfind("backing-", 0), 0u);
    EXPECT_LT(id_number(first->backing_id), id_number(second->backing_id));
    EXPECT_EQ(staged(audio)->id, second->backing_id);
    EXPECT_EQ(*staged(audio)->bytes, Bytes{2});
}

TEST(HarmonyFileStore, KeepsTheFileBytesUnderThePagesId) {
    TempDir dir;
    state::AudioState audio;
    const std::string first = dir.file("a.mp3", {1, 2, 3});
    // An upper-case extension is read like a lower-case one.
    const std::string second = dir.file("b.FLAC", {4});
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"lead", first}).ok());
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "lead"), (Bytes{1, 2, 3}));
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"lead", second}).ok());
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "lead"), Bytes{4});

    // A refused read keeps the earlier entry.
    auto refused = sessions::import_harmony_file(audio, {"lead", dir.file("notes.txt", {5})});
    ASSERT_FALSE(refused.ok());
    // A text file is refused with operation preview_audio.
    EXPECT_EQ(refused.error().operation, "preview_audio");
    // With cancel_requested set, even a readable file is refused as Cancelled. The flag stays set
    // for the rest of the test, and other is never stored.
    audio.cancel_requested->store(true);
    auto cancelled = sessions::import_harmony_file(audio, {"other", first});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "lead"), Bytes{4});

    auto missing = sessions::harmony_file_audio(audio, "other");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), sessions::refusal(sessions::HARMONY_MISSING));
}

TEST(HarmonyFileStore, RepliesShareTheStoredBuffer) {
    TempDir dir;
    state::AudioState audio;
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"h", dir.file("h.wav", Bytes(4096, 7))}).ok());
    auto first = sessions::harmony_file_audio(audio, "h");
    auto second = sessions::harmony_file_audio(audio, "h");
    ASSERT_TRUE(first.ok() && second.ok());
    // SharedBytes compares as a pointer, so this equality means one shared buffer, not equal
    // copies.
    EXPECT_EQ(*first, *second);
    SharedBytes stored;
    ASSERT_TRUE(audio.harmony_file_bytes->with("t", [&](auto& files) { stored = files.at("h"); }).ok());
    EXPECT_EQ(*first, stored);
}

// The page makes a new id for every import, and removing a voice lets go of nothing: imports
// under new ids go on past what one session carries.
TEST(HarmonyFileStore, ImportsUnderNewIdsGoOnPastEightFiles) {
    TempDir dir;
    state::AudioState audio;
    const std::string file = dir.file("h.wav", {1, 2, 3});
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(sessions::import_harmony_file(audio, {"h" + std::to_string(i), file}).ok()) << i;
    }
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(sessions::harmony_file_audio(audio, "h" + std::to_string(i)).ok()) << i;
}

// The files kept take at most 1 GiB together, an entry being replaced counted once; a file that
// does not fit is refused and keeps every file already there, and a store with no byte left
// refuses before reading.
TEST(HarmonyFileStore, HoldsAtMostOneGibibyteOfFiles) {
    TempDir dir;
    state::AudioState audio;
    // Eight entries share one buffer one byte short of the largest file, and a ninth holds 6
    // bytes: 2 bytes below the bound.
    const auto large = std::make_shared<const Bytes>(sessions::HARMONY_FILES_LIMIT / 8 - 1, 0);
    ASSERT_TRUE(audio.harmony_file_bytes
                    ->with("t",
                           [&](auto& files) {
                               for (int i = 0; i < 8; ++i) files["large" + std::to_string(i)] = large;
                               files["small"] = std::make_shared<const Bytes>(6, 0);
                           })
                    .ok());
    const AppError full = sessions::refusal(sessions::HARMONY_STORE_FULL);
    struct Step {
        const char* name;
        std::string id;
        std::optional<std::size_t> size;  // none: a path that does not exist
        bool stored;
    };
    // Three needs 3 of the 2 bytes left and is refused. Two takes the last 2. Missing is then
    // refused as full before its nonexistent path is read. Replacing small's 6 bytes with 6 fits.
    // Seven bytes would need 1 more byte and is refused.
    const Step steps[] = {
        {"3 bytes more than fit", "three", 3, false},
        {"exactly the room left", "two", 2, true},
        {"no byte left, refused before any read", "missing", std::nullopt, false},
        {"a replacement counts once: as large as the file it replaces", "small", 6, true},
        {"a replacement one byte larger", "small", 7, false},
    };
    for (const auto& step : steps) {
        const std::string path =
            step.size ? dir.file(step.id + ".wav", Bytes(*step.size, 9)) : (dir.path / "gone.wav").string();
        auto result = sessions::import_harmony_file(audio, {step.id, path});
        EXPECT_EQ(result.ok(), step.stored) << step.name;
        if (!result.ok()) {
            EXPECT_EQ(result.error(), full) << step.name;
        }
        auto kept = sessions::harmony_file_audio(audio, step.id);
        // A refused replacement leaves small at 6 bytes, so the size comparison fails as required.
        EXPECT_EQ(kept.ok() && (*kept)->size() == step.size, step.stored) << step.name;
    }
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "small"), Bytes(6, 9));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(*sessions::harmony_file_audio(audio, "large" + std::to_string(i)), large) << i;
    }
}

TEST(HarmonyFileStore, FileIdRule) {
    const std::pair<std::string, bool> cases[] = {
        {std::string(64, 'a'), true}, {"lead", true}, {"Harmony_1-b", true}, {std::string(65, 'a'), false},
        {"", false}, {"h.1", false}, {"h 1", false}, {"h\xc3\xa9", false},
    };
    // An id of 64 bytes passes and one of 65 fails. Mixed case, digits, underscore and hyphen
    // pass. An empty id, a dot, a space or non-ASCII bytes are each refused with
    // HARMONY_NOT_IMPORTED.
    for (const auto& [id, ok] : cases) {
        auto checked = sessions::check_file_id(id);
        EXPECT_EQ(checked.ok(), ok) << id;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error(), sessions::refusal(sessions::HARMONY_NOT_IMPORTED)) << id;
        }
    }
}

}  // namespace
