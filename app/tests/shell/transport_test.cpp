// The transport core both the window and serve mode use: admission, the call's headers and
// arguments, the HTTP form of replies and refusals, and the numbering of page messages.
#include "shell/transport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/command_table.h"

namespace varelune::shell {
namespace {

// A dispatch that knows which commands are bound and takes no calls.
class Bound final : public commands::Dispatch {
public:
    // The set uses std::less<> so that is_bound can look up a std::string_view directly, without
    // building a std::string for each query.
    explicit Bound(std::set<std::string, std::less<>> names) : names_(std::move(names)) {}
    // A command counts as bound only when its name is in the set given at construction, so plugin
    // facilities and every other name are unbound here.
    bool is_bound(std::string_view name) const override { return names_.count(name) != 0; }
    // Returning false refuses every call, which is enough because these tests only admit commands
    // and never route one.
    bool route_command(commands::Call, commands::Responder) override { return false; }

private:
    std::set<std::string, std::less<>> names_;
};

// Copies a body's bytes into a string so that EXPECT_EQ can compare it with a text literal and
// print it readably on failure.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each case runs admit on one command with one set of facilities and an optional announced body
// length; status 0 expects no refusal and the given body limit, and any other status expects a
// refusal with that status and exact text.
TEST(Transport, AdmissionOfACall) {
    const Bound dispatch({"app_status", "stage_backing"});
    constexpr std::string_view window_carries[] = {"plugin:dialog|open", "plugin:window|close"};
    // The window carries two plugin commands under the label "main", serve mode carries none, and
    // other_window carries the same list under a different label, so the label alone decides the
    // last 403 case.
    const transport::Facilities window{"main", window_carries};
    const transport::Facilities serve{"main", {}};
    const transport::Facilities other_window{"other", window_carries};
    constexpr std::uint64_t MIB = commands::MIB;
    struct Case {
        const char* name;
        std::string command;
        const transport::Facilities* facilities;
        std::optional<std::uint64_t> length;
        int status;  // 0: admitted
        std::string text;
        std::uint64_t limit;
    };
    // The raw-body pair fixes the boundary: 128 MiB is admitted with 128 MiB as its limit, while
    // one byte more is refused with 413 even from serve mode; a known but unbound name and an
    // unknown name get the same 404 text.
    const Case cases[] = {
        {"bound command", "app_status", &serve, std::nullopt, 0, "", commands::JSON_BODY_LIMIT},
        {"raw-body command keeps its own limit", "stage_backing", &window, 128 * MIB, 0, "", 128 * MIB},
        {"announced body over the limit", "stage_backing", &serve, 128 * MIB + 1, 413,
         "The request body is too large for command `stage_backing`.", 0},
        {"known but not bound", "tune_audio", &serve, std::nullopt, 404, "Command tune_audio not found", 0},
        {"unknown", "no_such", &window, std::nullopt, 404, "Command no_such not found", 0},
        {"carried facility", "plugin:dialog|open", &window, std::nullopt, 0, "", commands::JSON_BODY_LIMIT},
        {"granted facility serve mode lacks", "plugin:dialog|open", &serve, std::nullopt, 404,
         "Command plugin:dialog|open not found", 0},
        {"granted facility not carried", "plugin:updater|check", &window, std::nullopt, 404,
         "Command plugin:updater|check not found", 0},
        {"facility without a grant", "plugin:dialog|message", &window, std::nullopt, 403,
         "Command plugin:dialog|message not allowed by ACL", 0},
        {"another window's label", "plugin:dialog|open", &other_window, std::nullopt, 403,
         "Command plugin:dialog|open not allowed by ACL", 0},
    };
    for (const auto& c : cases) {
        // std::nullopt stands for a call that announces no body length; the admitted cases of that
        // kind still expect JSON_BODY_LIMIT back as their limit.
        const auto admission = transport::admit(c.command, dispatch, *c.facilities, c.length);
        if (c.status == 0) {
            EXPECT_FALSE(admission.refusal) << c.name;
            EXPECT_EQ(admission.limit, c.limit) << c.name;
        } else {
            // ASSERT rather than EXPECT, because the two lines after it dereference the refusal
            // and must not run on an empty one.
            ASSERT_TRUE(admission.refusal) << c.name;
            EXPECT_EQ(admission.refusal->status, c.status) << c.name;
            EXPECT_EQ(admission.refusal->text, c.text) << c.name;
        }
    }
}

// A reply becomes status 200, or 400 for a shell error, with Cache-Control, the sequence number
// header and Content-Type in that order; a refusal instead carries Content-Type first, no sequence
// number, and its text as a JSON string.
TEST(Transport, RepliesAndRefusalsAsHttp) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        transport::Response response;
        int status;
        Headers headers;
        std::string body;
    };
    // The last case puts a lone 0xFF byte into the refusal text and expects it replaced by U+FFFD,
    // encoded as EF BF BD, so the JSON body stays valid UTF-8.
    const Case cases[] = {
        {"json", transport::reply_response(commands::Reply::json(R"({"a":1})"), 7), 200,
         {{"Cache-Control", "no-store"}, {"x-varelune-seq", "7"}, {"Content-Type", "application/json"}},
         R"({"a":1})"},
        {"bytes", transport::reply_response(commands::Reply::raw({'R', 'I', 'F', 'F'}), 0), 200,
         {{"Cache-Control", "no-store"}, {"x-varelune-seq", "0"}, {"Content-Type", "application/octet-stream"}},
         "RIFF"},
        {"rejection", transport::reply_response(commands::Reply::shell_error("no"), 12), 400,
         {{"Cache-Control", "no-store"}, {"x-varelune-seq", "12"}, {"Content-Type", "application/json"}},
         R"("no")"},
        {"refusal", transport::refusal_response(413, "The body is too large."), 413,
         {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, R"("The body is too large.")"},
        {"refusal echoing a name that is not UTF-8", transport::refusal_response(404, "Command \xff not found"), 404,
         {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, "\"Command \xEF\xBF\xBD not found\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.response.status, c.status) << c.name;
        // The headers are a vector of pairs, so this comparison is order-sensitive: the same
        // headers in another order fail.
        EXPECT_EQ(c.response.headers, c.headers) << c.name;
        EXPECT_EQ(text(c.response.body), c.body) << c.name;
    }
}

TEST(Transport, TheCallsHeadersAndArguments) {
    commands::Call call;
    call.command = "stage_backing";
    // Header names are lower-cased before storing, so "x-render-id" overwrites the value set under
    // "X-Render-ID" and the map ends with one entry holding "second".
    transport::set_header(call, "X-Render-ID", "first");
    transport::set_header(call, "x-render-id", "second");
    transport::set_header(call, "Content-Type", "application/octet-stream");
    EXPECT_EQ(call.headers, (std::map<std::string, std::string>{{"content-type", "application/octet-stream"},
                                                                {"x-render-id", "second"}}));
    // The content type is matched without regard to case; an octet-stream body yields no refusal
    // and marks the call raw.
    EXPECT_FALSE(transport::fill(call, "Application/Octet-Stream", {1, 2}));
    EXPECT_TRUE(call.raw);

    // The two bytes "{x" are not valid JSON, so fill refuses with 400 and a text naming the
    // command set at the top of the test.
    const auto refusal = transport::fill(call, "application/json", {'{', 'x'});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->status, 400);
    EXPECT_EQ(refusal->text, "invalid args for command `stage_backing`: the arguments are not valid JSON");
}

TEST(Transport, PageMessagesAreNumberedInOrder) {
    std::vector<std::string> delivered;
    // Every message the link sends is appended to delivered, so the test sees the exact text and
    // order of each message.
    transport::SequencedLink link([&](std::string message) { delivered.push_back(std::move(message)); });
    // Numbering starts at zero, and the first message sent carries 1.
    EXPECT_EQ(link.sequence(), 0u);
    link.emit("session-menu", R"("session-save")");
    // A channel message uses a "channel" key holding the number in place of "event" but shares the
    // same counter, so this one carries 2.
    link.channel(3, R"({"done":0.5})");
    // A payload that is not valid JSON is sent as null rather than dropped, and it still takes the
    // next number, 3.
    link.emit("session-close-requested", "not json");
    EXPECT_EQ(delivered, (std::vector<std::string>{
                             R"({"event":"session-menu","payload":"session-save","seq":1})",
                             R"({"channel":3,"payload":{"done":0.5},"seq":2})",
                             R"({"event":"session-close-requested","payload":null,"seq":3})",
                         }));
    EXPECT_EQ(link.sequence(), 3u);
}

}  // namespace
}  // namespace varelune::shell
