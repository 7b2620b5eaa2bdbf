/*
 * Covers three unrelated pieces: the exact JSON text of AppError values, check_cancel's result
 * while a cancel flag is set or clear, and next_id producing distinct numbers when called from
 * many threads. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include <thread>
#include <set>
#include <vector>
#include <mutex>

#include "error/app_error.h"
#include "processing/core/cancel.h"
#include "models/ids.h"

using namespace varelune;

// Members come out in code, message, operation order and empty strings are kept. Quotes and
// newlines are escaped, while the non-ASCII dash in the tempo message stays as raw UTF-8.
// internal() supplies a fixed user message of its own.
TEST(AppError, RejectionTextListsMembersSorted) {
    struct Case { AppError error; std::string json; };
    const Case cases[] = {
        {AppError::make(ErrorCode::Busy, "processing", "Another audio operation is still running."),
         R"({"code":"busy","message":"Another audio operation is still running.","operation":"processing"})"},
        {AppError::make(ErrorCode::Io, "", ""), R"({"code":"io","message":"","operation":""})"},
        {AppError::invalid_input("quantization", "Choose a tempo from 40\u2013240 BPM."),
         "{\"code\":\"invalid_input\",\"message\":\"Choose a tempo from 40\u2013240 BPM.\",\"operation\":\"quantization\"}"},
        {AppError::make(ErrorCode::NotImplemented, "x", "a \"q\"\n"),
         R"({"code":"not_implemented","message":"a \"q\"\n","operation":"x"})"},
        {AppError::internal("tune_audio"),
         R"({"code":"internal","message":"The audio operation could not finish. Please try again.","operation":"tune_audio"})"},
    };
    // Exact string comparison, so any change in spacing, member order or escaping fails.
    for (const auto& c : cases) EXPECT_EQ(c.error.to_json(), c.json);
}

// check_cancel only reads the flag: it passes while the flag is clear, and once set it returns the
// same Cancelled error on every call without clearing it.
TEST(CheckCancel, FailsWhileFlagIsSetAndLeavesIt) {
    processing::core::CancelFlag flag{false};
    EXPECT_TRUE(processing::core::check_cancel(flag).ok());
    EXPECT_FALSE(flag.load());
    flag = true;
    // Two calls are made because the flag must still be set after the first failure.
    for (int i = 0; i < 2; ++i) {
        auto r = processing::core::check_cancel(flag);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), AppError::make(ErrorCode::Cancelled, "processing",
                                            "Operation cancelled. The previous recording is preserved."));
    }
    EXPECT_TRUE(flag.load());
}

// Eight threads each take 1000 ids, alternating between two prefixes. All 8000 suffixes must be
// distinct, so the counter must be shared across prefixes, not kept per prefix.
TEST(NextId, SharedCounterDistinctAcrossThreads) {
    std::vector<std::string> ids;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                auto id = models::next_id(i % 2 ? "asset" : "render");
                // The mutex guards only the shared vector; next_id itself is called with no lock
                // held.
                std::lock_guard lock(m);
                // The suffix is everything after the first '-'. Without a '-', find returns npos,
                // npos + 1 wraps to 0 and the whole id is kept.
                ids.push_back(id.substr(id.find('-') + 1));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
}
