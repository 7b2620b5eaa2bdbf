#include <gtest/gtest.h>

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
    const std::string second = dir.file("b.FLAC", {4});
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"lead", first}).ok());
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "lead"), (Bytes{1, 2, 3}));
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"lead", second}).ok());
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "lead"), Bytes{4});

    // A refused read keeps the earlier entry.
    auto refused = sessions::import_harmony_file(audio, {"lead", dir.file("notes.txt", {5})});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().operation, "preview_audio");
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
    EXPECT_EQ(*first, *second);
    SharedBytes stored;
    ASSERT_TRUE(audio.harmony_file_bytes->with("t", [&](auto& files) { stored = files.at("h"); }).ok());
    EXPECT_EQ(*first, stored);
}

// The store holds what one session can carry: a ninth new id is refused before its file is read
// and keeps every file already there; replacing a stored id still works when the store is full.
TEST(HarmonyFileStore, HoldsAtMostEightFiles) {
    TempDir dir;
    state::AudioState audio;
    const std::string file = dir.file("h.wav", {1, 2, 3});
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(sessions::import_harmony_file(audio, {"h" + std::to_string(i), file}).ok()) << i;
    }
    const AppError full = sessions::refusal(sessions::HARMONY_STORE_FULL);
    struct Case {
        const char* name;
        std::string id, path;
    };
    const Case refused[] = {
        {"a ninth readable file", "h8", file},
        {"a ninth path that does not exist, refused before any read", "h9", (dir.path / "missing.wav").string()},
    };
    for (const auto& c : refused) {
        auto result = sessions::import_harmony_file(audio, {c.id, c.path});
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), full) << c.name;
        EXPECT_FALSE(sessions::harmony_file_audio(audio, c.id).ok()) << c.name;
    }
    ASSERT_TRUE(sessions::import_harmony_file(audio, {"h3", dir.file("new.wav", {4})}).ok());
    EXPECT_EQ(**sessions::harmony_file_audio(audio, "h3"), Bytes{4});
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(sessions::harmony_file_audio(audio, "h" + std::to_string(i)).ok()) << i;
}

TEST(HarmonyFileStore, FileIdRule) {
    const std::pair<std::string, bool> cases[] = {
        {std::string(64, 'a'), true}, {"lead", true}, {"Harmony_1-b", true}, {std::string(65, 'a'), false},
        {"", false}, {"h.1", false}, {"h 1", false}, {"h\xc3\xa9", false},
    };
    for (const auto& [id, ok] : cases) {
        auto checked = sessions::check_file_id(id);
        EXPECT_EQ(checked.ok(), ok) << id;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error(), sessions::refusal(sessions::HARMONY_NOT_IMPORTED)) << id;
        }
    }
}

}  // namespace
