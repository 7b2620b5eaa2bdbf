/*
 * Checks how session requests and the manifest are read from JSON through parse_json_text with
 * deserialize, or through read_json_bytes. Records accept either an object keyed by field name or
 * an array in field order, and a shape error is reported as its message text. The manifest is also
 * written compactly and read back equal, with duplicate-key handling checked at two levels.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/json.h"

using namespace varelune::models;

namespace {

// A parse failure is only flagged; deserialize still runs on whatever tree resulted. Returning
// "ok" or the error text lets each case compare as a plain string.
template <typename T>
std::string record_outcome(const std::string& text) {
    nlohmann::json tree;
    EXPECT_TRUE(parse_json_text(text, tree)) << text;
    auto result = deserialize<T>(tree);
    return result.ok() ? "ok" : result.error();
}

// The object form requires the ui key even when its value is null. The array form is accepted with
// six elements but refused with five, and the refusal message names eight. Nested vocal arrays are
// counted against four the same way, and a wrongly typed backingId reports the value it found.
TEST(SessionRecords, SaveRequestShapes) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"path":"/a.vlsession","assetId":"asset-1","ui":null})", "ok"},
        {R"({"path":"/a.vlsession","assetId":"asset-1"})", "missing field `ui`"},
        {R"(["/a.vlsession","asset-1",null,null,{"x":1},null])", "ok"},
        {R"(["/a.vlsession","asset-1",null,null,{"x":1}])",
         "invalid length 5, expected struct SaveRequest with 8 elements"},
        {R"(["/a.vlsession","asset-1",null,null,{},null,["h"],[["v","asset-2",null,null]]])", "ok"},
        {R"(["/a.vlsession","asset-1",null,null,{},null,[],[["v","asset-2",null]]])",
         "invalid length 3, expected struct SaveVocalRequest with 4 elements"},
        {R"({"path":"/a.vlsession","assetId":"asset-1","ui":1,"backingId":5})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(record_outcome<SaveRequest>(text), expected) << text;
}

// The array form follows declared field order. The object form ignores the order of keys in the
// text and the unknown key "x".
TEST(SessionRecords, TheSmallRequestsKeepTheirFieldOrder) {
    auto harmony = deserialize<HarmonyFileRequest>(nlohmann::json::parse(R"(["file-1","/a.wav"])"));
    ASSERT_TRUE(harmony.ok());
    EXPECT_EQ(*harmony, (HarmonyFileRequest{"file-1", "/a.wav"}));
    auto vocal = deserialize<ImportVocalRequest>(nlohmann::json::parse(R"({"sourcePath":"/b.wav","id":"singer-1","x":0})"));
    ASSERT_TRUE(vocal.ok());
    EXPECT_EQ(*vocal, (ImportVocalRequest{"singer-1", "/b.wav"}));
    EXPECT_EQ(to_compact_json(StagedBacking{"backing-3"}), R"({"backingId":"backing-3"})");
}

TEST(SessionRecords, TheManifestIsWrittenInKeyOrderWithEmptyListsLeftOut) {
    Manifest m;
    m.audio = {"asset-1", "a.wav", AudioFormat::Wav, 1.5, 8000, 1, 16};
    m.ui = nlohmann::json::parse(R"({"b":{"d":1,"c":2.5},"a":[]})");
    // Compact output follows the manifest's declared order, and the carried ui value has its keys
    // sorted. harmony_files and vocals are still empty here, so neither key is written.
    const std::string text = to_compact_json(m);
    EXPECT_EQ(text,
              R"({"version":1,"audio":{"assetId":"asset-1","fileName":"a.wav","format":"wav","durationSeconds":1.5,)"
              R"("sampleRateHz":8000,"channels":1,"bitDepth":16},"analysis":null,"render":null,"ui":{"a":[],"b":{"c":2.5,"d":1}}})");
    m.harmony_files = {"h"};
    m.vocals = {{"v", m.audio, std::nullopt, std::nullopt}};
    // Filling harmony_files and vocals first means the round trip also covers those fields and the
    // nested vocal records.
    auto back = read_json_bytes<Manifest>(to_compact_json(m));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, m);
    // A ui key repeated inside the page's object keeps its last value; a manifest key given
    // twice is refused.
    auto repeated = read_json_bytes<Manifest>(R"({"version":1,"audio":)" + to_compact_json(m.audio) +
                                              R"(,"ui":{"k":1,"k":2}})");
    ASSERT_TRUE(repeated.ok()) << repeated.error();
    EXPECT_EQ(repeated->ui, nlohmann::json::parse(R"({"k":2})"));
    // A key repeated at the manifest's top level fails the whole read.
    EXPECT_FALSE(read_json_bytes<Manifest>(R"({"version":1,"version":1,"audio":)" + to_compact_json(m.audio) +
                                           R"(,"ui":null})")
                     .ok());
}

}  // namespace
