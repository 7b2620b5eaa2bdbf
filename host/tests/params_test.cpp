/*
 * Tests the params job of the orrinex helper against the Gain test bundle. Each test writes a
 * plugin.json request into a fresh job directory and runs the helper on it. It then checks
 * params.json and state.json, or the exit status, last log line and files left behind. One test
 * feeds the saved state of a first run into a second run to show the changes persist.
 */
#include "orrinex_runner.h"

#include <gtest/gtest.h>

namespace varelune::host::testing {
namespace {

// Builds a request with an empty classId and the name Level. set is moved in as given, so a caller
// can pass null to send no changes.
nlohmann::json request(const std::string& bundle, nlohmann::json set) {
    return nlohmann::json{{"path", bundle}, {"classId", ""}, {"name", "Level"}, {"set", std::move(set)}};
}

TEST(Params, SetsByNumberTextAndValue) {
    JobDirectory job;
    // The six changes cover each way of setting a value: by number, by display text, by normalized
    // value, by text the parameter does not know, with no setter at all, and by an id the
    // controller does not list.
    job.writeJSON("plugin.json", request(testBundle("Gain"), nlohmann::json::array({
                                                                  {{"id", 0}, {"number", 1.5}},
                                                                  {{"id", 1}, {"text", "ON"}},
                                                                  {{"id", 0}, {"value", 2}},
                                                                  {{"id", 1}, {"text", "maybe"}},
                                                                  {{"id", 0}},
                                                                  {{"id", 7}, {"value", 0.5}},
                                                              })));
    // The job directory also serves as the log directory, which is why host.log appears in the
    // file list.
    const Outcome outcome = runOrrinex({"params", job.path()}, job.path());
    ASSERT_EQ(outcome.status, 0) << outcome.log;
    EXPECT_EQ(job.files(), (std::vector<std::string>{"host.log", "params.json", "plugin.json", "state.json"}));
    const nlohmann::json report = job.readJSON("params.json");
    const nlohmann::json& applied = report["applied"];
    ASSERT_EQ(applied.size(), 6u);
    EXPECT_TRUE(applied[0]["ok"]);
    // Bisection over the display finds the edge where it starts to read 1.5.
    EXPECT_NEAR(applied[0]["value"].get<double>(), 0.75, 1e-4);
    EXPECT_EQ(applied[1], (nlohmann::json{{"id", 1}, {"ok", true}, {"value", 1.0}}));
    // A normalized value of 2 lies outside 0..1 and is refused, unlike the in-range 0.5 sent for
    // id 7.
    EXPECT_EQ(applied[2], (nlohmann::json{{"id", 0}, {"ok", false}}));
    EXPECT_EQ(applied[3], (nlohmann::json{{"id", 1}, {"ok", false}}));
    EXPECT_EQ(applied[4], (nlohmann::json{{"id", 0}, {"ok", false}}));
    // A value in range counts as set even for an id the controller does not list.
    EXPECT_TRUE(applied[5]["ok"]);
    EXPECT_EQ(report["latency"], 0);
    ASSERT_EQ(report["parameters"].size(), 2u);
    EXPECT_EQ(report["parameters"][0]["title"], "Gain");
    EXPECT_EQ(report["parameters"][0]["units"], "x");
    // The reported current value equals the one found for the first change, because the later
    // changes to id 0 all failed.
    EXPECT_EQ(report["parameters"][0]["value"], applied[0]["value"]);
    EXPECT_EQ(report["parameters"][1]["display"], "On");
    EXPECT_EQ(report["parameters"][1]["steps"], 1);
    const std::string state = job.read("state.json");
    // state.json must be written as a single line.
    EXPECT_EQ(state.find('\n'), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(state)["controller"], "TlJMVg==");
}

TEST(Params, NumberOutsideTheRangeTakesTheNearestEnd) {
    JobDirectory job;
    job.writeJSON("plugin.json", request(testBundle("Gain"), nlohmann::json::array({{{"id", 0}, {"number", 5}},
                                                                                     {{"id", 0}, {"number", -5}}})));
    ASSERT_EQ(runOrrinex({"params", job.path()}, job.path()).status, 0);
    const nlohmann::json applied = job.readJSON("params.json")["applied"];
    // Numbers beyond the range clamp: 5 gives the top normalized value 1 and -5 gives 0.
    EXPECT_NEAR(applied[0]["value"].get<double>(), 1.0, 1e-9);
    EXPECT_NEAR(applied[1]["value"].get<double>(), 0.0, 1e-9);
}

TEST(Params, SavedStateCarriesTheChanges) {
    JobDirectory first;
    first.writeJSON("plugin.json", request(testBundle("Gain"), nlohmann::json::array({{{"id", 0}, {"value", 0.25}}})));
    ASSERT_EQ(runOrrinex({"params", first.path()}, first.path()).status, 0);
    JobDirectory second;
    // A null set sends no changes, so the reported value can only come from the restored state.
    nlohmann::json again = request(testBundle("Gain"), nullptr);
    // The first run's state.json text is embedded as a JSON string, not as a parsed object.
    again["state"] = first.read("state.json");
    second.writeJSON("plugin.json", again);
    ASSERT_EQ(runOrrinex({"params", second.path()}, second.path()).status, 0);
    EXPECT_NEAR(second.readJSON("params.json")["parameters"][0]["value"].get<double>(), 0.25, 1e-12);
}

TEST(Params, BadRequests) {
    struct Case {
        std::string name;
        std::string text;  // empty: no plugin.json
        std::string message;
    };
    const std::string gain = testBundle("Gain");
    const Case cases[] = {
        {"missing request", "", "Invalid plugin request."},
        {"not an object", "[]", "Invalid plugin request."},
        {"state not an object", nlohmann::json{{"path", gain}, {"state", "[1]"}}.dump(), "Invalid saved plugin settings."},
        {"change without id", nlohmann::json{{"path", gain}, {"set", {{{"value", 1}}}}}.dump(), "Invalid parameter change."},
        {"change not an object", nlohmann::json{{"path", gain}, {"set", {1}}}.dump(), "Invalid parameter change."},
        {"unknown class", nlohmann::json{{"path", gain}, {"classId", std::string(32, 'A')}}.dump(),
         "The plugin no longer contains the expected audio effect. Rescan plugins."},
        {"broken bundle", nlohmann::json{{"path", testBundle("No Library")}, {"name", "Broken"}}.dump(), "Broken could not load. "},
    };
    for (const Case& c : cases) {
        JobDirectory job;
        // Cases with empty text write no plugin.json at all.
        if (!c.text.empty()) job.write("plugin.json", c.text);
        const Outcome outcome = runOrrinex({"params", job.path()}, job.path());
        EXPECT_EQ(outcome.status, 1) << c.name;
        // rfind at position 0 tests that the last line starts with the message, since the
        // broken-bundle message is followed by loader text.
        EXPECT_EQ(outcome.lastLine().rfind(c.message, 0), 0u) << c.name << ": " << outcome.lastLine();
        // A failed request leaves only its input and host.log: one file when no request was
        // written, two otherwise.
        EXPECT_EQ(job.files().size(), c.text.empty() ? 1u : 2u) << c.name;
    }
}

}  // namespace
}  // namespace varelune::host::testing
