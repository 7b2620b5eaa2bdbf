// The settings the phone engine drops, checked against the TuningSettings field table: each is
// named by its member, so its key and position must be that field's whatever order the table has.
#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/src/command.h"

namespace {

using namespace varelune;

TEST(PhoneSettings, TheIgnoredSettingsAreTheirFieldsInTheTable) {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); },
               models::fields::Record<models::TuningSettings>::fields);
    std::set<std::string_view> ignored;
    for (const auto& place : engine::ignored_settings()) {
        ASSERT_LT(place.index, keys.size()) << place.key;
        EXPECT_EQ(keys[place.index], place.key);
        ignored.insert(place.key);
    }
    EXPECT_EQ(ignored, (std::set<std::string_view>{"noteGain", "noteCorrection", "noteLengths"}));
}

}  // namespace
