// Live sessions owned by their page: a page that goes takes exactly its own sessions with it,
// including one it was still opening, a page that comes back may open again, and at exit every
// session goes. Through a stand-in helper.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>

#include "live_fixtures.h"
#include "vst3_stream/page_sessions.h"

namespace {

using namespace varelune;
using namespace live_fixtures;
namespace stream = vst3_stream;

// A stand-in that connects only once the test has put "go" in the platform's root folder (its
// job folder's grandparent).
const std::string AFTER_GO = "while not os.path.exists(os.path.join(d, '..', '..', 'go')): time.sleep(0.01)";

std::vector<std::uint32_t> registered(stream::StreamState& streams) {
    std::vector<std::uint32_t> ids;
    const std::lock_guard held(streams.open_sessions->lock);
    for (const auto& [id, session] : streams.open_sessions->sessions) ids.push_back(id);
    return ids;
}

TEST(PageSessions, APageThatGoesClosesExactlyWhatItOpened) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    for (const char* owner : {"page-a", "page-b", "page-a", ""}) {
        auto opened = bench.open(one_slot("A"), 48000, owner);
        ASSERT_TRUE(opened.ok()) << opened.error().message;
    }
    auto first = bench.streams.get(1).value();
    stream::close_page(bench.streams, "page-a");
    EXPECT_EQ(registered(bench.streams), (std::vector<std::uint32_t>{2, 4}));
    // Closed as vst3_stream_close closes: marked, its helper killed and reaped.
    EXPECT_TRUE(first->closed);
    EXPECT_EQ(first->child->poll().value()->status, SIGKILL);
    first.reset();
    EXPECT_EQ(bench.folders_left(2), 2u);

    // An empty id names no page: the session nobody owns stays.
    stream::close_page(bench.streams, "");
    EXPECT_EQ(registered(bench.streams), (std::vector<std::uint32_t>{2, 4}));
    stream::close_all(bench.streams);
    EXPECT_EQ(registered(bench.streams), std::vector<std::uint32_t>());
    EXPECT_EQ(bench.folders_left(), 0u);
}

TEST(PageSessions, AnOpenUnderWayWhenItsPageGoesClosesItsSession) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE, AFTER_GO));
    auto opening = std::async(std::launch::async, [&] { return bench.open(one_slot("A"), 48000, "page-a"); });
    // Once its helper runs, and before it has answered, the page goes.
    ASSERT_TRUE(test::wait_until([&] { return bench.platform->starts() > 0; }));
    stream::close_page(bench.streams, "page-a");
    std::ofstream(bench.dir.path / "root" / "go").put('\n');
    auto opened = opening.get();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, stream::NOT_ACTIVE);
    EXPECT_EQ(registered(bench.streams), std::vector<std::uint32_t>());
    EXPECT_EQ(bench.folders_left(), 0u);

    // Back again, the page's opens stay.
    stream::page_back(bench.streams, "page-a");
    auto again = bench.open(one_slot("A"), 48000, "page-a");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(registered(bench.streams), std::vector<std::uint32_t>{again->id});
    bench.close(again->id);
}

TEST(PageSessions, AtExitNoOpenRegistersAnyMore) {
    LiveBench bench(python_helper(GOOD_HANDSHAKE));
    ASSERT_TRUE(bench.open(one_slot("A")).ok());
    stream::close_all(bench.streams);
    auto late = bench.open(one_slot("A"));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().message, stream::NOT_ACTIVE);
    EXPECT_EQ(registered(bench.streams), std::vector<std::uint32_t>());
    EXPECT_EQ(bench.folders_left(), 0u);
}

}  // namespace
