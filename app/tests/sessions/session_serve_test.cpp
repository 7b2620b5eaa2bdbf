// Sessions through serve mode, as the page drives them: a whole project saved in one process and
// opened in another, and a save killed halfway.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "models/json_write.h"
#include "off_key_vocal.h"
#include "render_fixtures.h"
#include "serve_client.h"
#include "session_fixtures.h"
#include "temp_dir.h"

using namespace varelune;
using serve_client::HttpReply;
using serve_client::ServeProcess;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds the exact expected error body. Replies are compared as whole strings, so fields, order
// and spacing must match this dump.
std::string error_json(const std::string& code, const std::string& message, const std::string& operation) {
    return Json{{"code", code}, {"message", message}, {"operation", operation}}.dump();
}

// The ofstream is a temporary that closes at the end of the statement, so the file is complete
// before its path goes to the server.
std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path / name).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Produces deterministic filler. Each step advances a 32-bit linear congruential state, which
// wraps modulo 2^32, and keeps its top byte. Distinct seeds give the backing and the two harmony
// files different content, so a part served under the wrong id cannot compare equal.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Commands take their arguments under a top-level request key.
Json request(const Json& fields) { return Json{{"request", fields}}; }

// On a status other than 200, it reports the first 300 bytes of the body and still parses it.
Json ok_json(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    return Json::parse(reply.body);
}

// Serialises the shared C major test settings with the app's own writer and parses them back.
// Every tune_audio call then sends identical settings, so renders can be compared byte for byte.
Json settings() { return Json::parse(models::to_compact_json(test::c_major(1.0, true))); }

// The refusal given for a ticket that is unknown or already activated.
const std::string REOPEN = error_json("invalid_input", "Reopen the session.", "session");

class SessionServe : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(SessionServe, AWholeProjectComesBackInAnotherProcess) {
    // The lead and the singer differ in length, channel count and sample rate, so their original
    // bytes cannot be confused.
    const std::string lead_file = bench::vocal::float_wav(bench::vocal::off_key_song(5.0, 2, 48000).vocal);
    const std::string singer_file = bench::vocal::float_wav(bench::vocal::off_key_song(4.0, 1, 44100, 11).vocal);
    const std::string backing = noise(50'000, 1);
    const std::string harmony_a = noise(3'000, 2);
    const std::string harmony_b = noise(4'000, 3);
    const std::string session = (dir.path / "song.vlsession").string();

    Json saved_lead, saved_analysis, saved_render, saved_singer, saved_singer_analysis, saved_singer_render,
        plain_singer;
    std::string render_bytes, singer_render_bytes;
    const Json ui = Json::parse(R"({"mix":{"vocalLevel":1,"backingName":"band.flac"},"history":{"past":[]},"b":[{"z":1,"a":2}]})");
    {
        // The saving process is scoped to this block, and the reopen below runs in a second
        // ServeProcess created after this one is destroyed.
        ServeProcess app;
        saved_lead = ok_json(app.command("import_audio", request({{"sourcePath", write(dir, "lead.wav", lead_file)}}).dump()));
        saved_analysis = ok_json(app.command("analyse_audio", request({{"assetId", saved_lead["assetId"]}}).dump()));
        saved_render = ok_json(app.command(
            "tune_audio", request({{"analysisId", saved_analysis["analysisId"]}, {"settings", settings()}}).dump()));
        // The raw render bytes are kept as the reference for the reopened render and for the
        // retune at the end.
        render_bytes = app.command("corrected_audio", request({{"renderId", saved_render["renderId"]}}).dump()).body;

        // The backing is sent as a raw body, not as a JSON request.
        const Json staged = ok_json(app.raw("stage_backing", {}, backing));
        // Harmony ids are the page's own, and lead is accepted here even though it is refused as a
        // vocal track id.
        ASSERT_EQ(app.command("import_harmony_file",
                              request({{"fileId", "harm-a"}, {"sourcePath", write(dir, "a.wav", harmony_a)}}).dump())
                      .body,
                  "null");
        ASSERT_EQ(app.command("import_harmony_file",
                              request({{"fileId", "lead"}, {"sourcePath", write(dir, "b.mp3", harmony_b)}}).dump())
                      .body,
                  "null");
        // One file is imported as two singers: singer-a is analysed and tuned, and Lead stays
        // plain. Lead passes because the vocal id rule is case-sensitive.
        const std::string singer_path = write(dir, "singer.wav", singer_file);
        saved_singer = ok_json(app.command("import_vocal_track", request({{"id", "singer-a"}, {"sourcePath", singer_path}}).dump()));
        plain_singer = ok_json(app.command("import_vocal_track", request({{"id", "Lead"}, {"sourcePath", singer_path}}).dump()));
        saved_singer_analysis = ok_json(app.command("analyse_audio", request({{"assetId", saved_singer["assetId"]}}).dump()));
        saved_singer_render = ok_json(app.command(
            "tune_audio", request({{"analysisId", saved_singer_analysis["analysisId"]}, {"settings", settings()}}).dump()));
        singer_render_bytes =
            app.command("corrected_audio", request({{"renderId", saved_singer_render["renderId"]}}).dump()).body;

        // harm-a comes before lead and singer-a before Lead, and the reopened manifest must keep
        // both orders. Lead's entry leaves out analysisId and renderId altogether.
        const Json save = request({{"path", session},
                                   {"assetId", saved_lead["assetId"]},
                                   {"analysisId", saved_analysis["analysisId"]},
                                   {"renderId", saved_render["renderId"]},
                                   {"ui", ui},
                                   {"backingId", staged["backingId"]},
                                   {"harmonyFiles", {"harm-a", "lead"}},
                                   {"vocals",
                                    {{{"id", "singer-a"},
                                      {"assetId", saved_singer["assetId"]},
                                      {"analysisId", saved_singer_analysis["analysisId"]},
                                      {"renderId", saved_singer_render["renderId"]}},
                                     {{"id", "Lead"}, {"assetId", plain_singer["assetId"]}}}}});
        const HttpReply saved = app.command("save_session", save.dump());
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(saved.body, "null");
        const auto file = session_fixtures::read_file(session);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "VOXSES03");

        // Opened in the saving process, every id is new.
        const Json prepared = ok_json(app.command("prepare_session", request({{"path", session}}).dump()));
        const Json& m = prepared["manifest"];
        EXPECT_NE(m["audio"]["assetId"], saved_lead["assetId"]);
        EXPECT_NE(m["analysis"]["analysisId"], saved_analysis["analysisId"]);
        EXPECT_NE(m["render"]["renderId"], saved_render["renderId"]);
        EXPECT_NE(m["vocals"][0]["audio"]["assetId"], saved_singer["assetId"]);
        EXPECT_NE(m["vocals"][0]["analysis"]["analysisId"], saved_singer_analysis["analysisId"]);
        EXPECT_NE(m["vocals"][0]["render"]["renderId"], saved_singer_render["renderId"]);
        EXPECT_NE(m["vocals"][1]["audio"]["assetId"], plain_singer["assetId"]);
    }

    // A fresh process that never saw the saved ids.
    ServeProcess app;
    const HttpReply prepared_reply = app.command("prepare_session", request({{"path", session}}).dump());
    ASSERT_EQ(prepared_reply.status, 200) << prepared_reply.body.substr(0, 300);
    EXPECT_EQ(prepared_reply.header("content-type"), "application/octet-stream");
    const Json prepared = Json::parse(prepared_reply.body);
    // The ticket from prepare_session addresses the prepared session until it is activated.
    const std::string ticket = prepared["ticket"];
    const Json& m = prepared["manifest"];
    // Before activation, the backing is served under the ticket with the exact saved bytes. After
    // activate_session succeeds, the same ticket is refused with REOPEN.
    EXPECT_EQ(app.command("prepared_backing", request({{"ticket", ticket}}).dump()).body, backing);
    EXPECT_EQ(app.command("activate_session", request({{"ticket", ticket}}).dump()).body, "null");
    EXPECT_EQ(app.command("prepared_backing", request({{"ticket", ticket}}).dump()).body, REOPEN);

    // The page's own ids and object come back as saved, the object's keys in ascending order.
    EXPECT_EQ(m["vocals"][0]["id"], "singer-a");
    EXPECT_EQ(m["vocals"][1]["id"], "Lead");
    // Lead comes back with a null analysis, because it was saved without one.
    EXPECT_EQ(m["vocals"][1]["analysis"], nullptr);
    EXPECT_EQ(m["harmonyFiles"], Json::array({"harm-a", "lead"}));
    EXPECT_EQ(m["analysis"]["notes"], saved_analysis["notes"]);
    EXPECT_EQ(m["vocals"][0]["analysis"]["notes"], saved_singer_analysis["notes"]);
    // The ui object is matched as raw text. Its keys appear in ascending order at every depth,
    // including inside the array's object, with no spaces, whatever order the page sent.
    EXPECT_NE(prepared_reply.body.find(
                  R"("ui":{"b":[{"a":2,"z":1}],"history":{"past":[]},"mix":{"backingName":"band.flac","vocalLevel":1}})"),
              std::string::npos);

    // The stored bytes, under the new ids.
    EXPECT_EQ(app.command("original_audio", request({{"assetId", m["audio"]["assetId"]}}).dump()).body, lead_file);
    // vocals[1] is Lead, imported from the singer file, so its original bytes equal that file
    // exactly.
    EXPECT_EQ(app.command("original_audio", request({{"assetId", m["vocals"][1]["audio"]["assetId"]}}).dump()).body,
              singer_file);
    EXPECT_EQ(app.command("corrected_audio", request({{"renderId", m["render"]["renderId"]}}).dump()).body, render_bytes);
    EXPECT_EQ(app.command("corrected_audio", request({{"renderId", m["vocals"][0]["render"]["renderId"]}}).dump()).body,
              singer_render_bytes);
    // Harmony audio is read by the page's ids, which survive the reopen unchanged, unlike asset,
    // analysis and render ids.
    EXPECT_EQ(app.command("harmony_file_audio", request({{"fileId", "harm-a"}}).dump()).body, harmony_a);
    EXPECT_EQ(app.command("harmony_file_audio", request({{"fileId", "lead"}}).dump()).body, harmony_b);

    // The same settings render the same bytes from the reopened analysis.
    const Json again = ok_json(app.command(
        "tune_audio", request({{"analysisId", m["analysis"]["analysisId"]}, {"settings", settings()}}).dump()));
    // Retuning the reopened analysis with identical settings must reproduce the first render byte
    // for byte.
    EXPECT_EQ(app.command("corrected_audio", request({{"renderId", again["renderId"]}}).dump()).body, render_bytes);

    // The staged backing is the session's, under its ticket: a later save names it.
    const Json resave = request({{"path", (dir.path / "again.vlsession").string()},
                                 {"assetId", m["audio"]["assetId"]},
                                 {"analysisId", nullptr},
                                 {"renderId", nullptr},
                                 {"ui", nullptr},
                                 {"backingId", ticket}});
    // The resave names the activated ticket as backingId and passes nulls for analysis, render and
    // ui, and it must still succeed.
    EXPECT_EQ(app.command("save_session", resave.dump()).body, "null");
}

TEST_F(SessionServe, TheStoresRefuseWithTheirOwnSentences) {
    ServeProcess app;
    const std::string too_large = error_json("invalid_input", "Backing track is too large.", "session");
    // An empty body counts as too large. The store takes 1 to 134'217'728 bytes (128 MiB), so one
    // byte more gets status 400 and the same message.
    EXPECT_EQ(app.raw("stage_backing", {}, "").body, too_large);
    const HttpReply over = app.raw("stage_backing", {}, std::string(134'217'729, 'b'));
    EXPECT_EQ(over.status, 400);
    EXPECT_EQ(over.body, too_large);
    const HttpReply full = app.raw("stage_backing", {}, std::string(134'217'728, 'b'));
    ASSERT_EQ(full.status, 200) << full.body;
    EXPECT_EQ(Json::parse(full.body)["backingId"].get<std::string>().rfind("backing-", 0), 0u);
    // The JSON route with an empty request object is refused for carrying no audio, not with the
    // size message.
    EXPECT_EQ(app.command("stage_backing", R"({"request":{}})").body,
              error_json("invalid_input", "The backing track request carried no audio.", "session"));

    EXPECT_EQ(app.command("harmony_file_audio", request({{"fileId", "missing"}}).dump()).body,
              error_json("invalid_input", "This harmony's audio is missing. Import the file again.", "session"));
    // The id check answers even though /x.wav would be unreadable, and its operation is
    // vocal_tracks rather than session.
    EXPECT_EQ(app.command("import_vocal_track", request({{"id", "lead"}, {"sourcePath", "/x.wav"}}).dump()).body,
              error_json("invalid_input", "Choose a valid vocal track id.", "vocal_tracks"));
    // Removing a track that was never loaded still succeeds with null.
    EXPECT_EQ(app.command("remove_vocal_track", request({{"id", "never-loaded"}}).dump()).body, "null");
    // A ticket this process never issued gets the same refusal as a spent one.
    EXPECT_EQ(app.command("activate_session", request({{"ticket", "session-1"}}).dump()).body, REOPEN);
    // The page's helper sends exactly these shapes; a positional array works too.
    EXPECT_EQ(app.command("remove_vocal_track", R"({"request":["gone"]})").body, "null");
}

// A save killed while it writes: what was there before stays, and nothing half-written appears.
TEST_F(SessionServe, AKilledSaveLeavesTheOldSessionOrNothing) {
    // The state home is set before any ServeProcess starts and points into the test directory.
    const std::string state_home = (dir.path / "state").string();
    ::setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    const fs::path sessions_dir = dir.path / "sessions";
    fs::create_directory(sessions_dir);
    const auto wav = session_fixtures::wav(1.0);
    const std::string lead_path = write(dir, "lead.wav", std::string(wav.begin(), wav.end()));
    std::vector<std::string> harmony;
    // Eight harmony sources of 128 MiB each, 1 GiB in all, make the save large enough to catch
    // while it writes.
    for (int i = 0; i < 8; ++i) harmony.push_back(dir.sparse("h" + std::to_string(i) + ".wav", {1}, 128 << 20));

    const std::string old_path = (sessions_dir / "old.vlsession").string();
    // old.vlsession first gets a small save so that a previous session exists, and new.vlsession
    // never exists. The test therefore covers both a file that must survive and a path that must
    // stay absent.
    for (const std::string& destination : {old_path, (sessions_dir / "new.vlsession").string()}) {
        session_fixtures::Bytes before;
        {
            auto app = std::make_unique<ServeProcess>();
            const Json imported = ok_json(app->command("import_audio", request({{"sourcePath", lead_path}}).dump()));
            Json save = request({{"path", destination},
                                 {"assetId", imported["assetId"]},
                                 {"analysisId", nullptr},
                                 {"renderId", nullptr},
                                 {"ui", {{"small", true}}},
                                 {"backingId", nullptr}});
            // The small save has no harmony files, and its bytes become before, the content the
            // killed save must leave in place.
            if (destination == old_path && !fs::exists(old_path)) {
                ASSERT_EQ(app->command("save_session", save.dump()).body, "null");
            }
            if (fs::exists(destination)) before = session_fixtures::read_file(destination);
            std::vector<std::string> ids;
            for (std::size_t i = 0; i < harmony.size(); ++i) {
                ids.push_back("h" + std::to_string(i));
                ASSERT_EQ(app->command("import_harmony_file", request({{"fileId", ids.back()}, {"sourcePath", harmony[i]}}).dump()).body,
                          "null");
            }
            save["request"]["harmonyFiles"] = ids;
            const pid_t pid = app->pid();
            // The save runs on another thread so the main thread can watch the directory. The
            // lambda holds app by reference and a copy of the body. If command throws once the
            // process dies, the result is reported as killed.
            auto saving = std::async(std::launch::async, [&app, body = save.dump()] {
                try {
                    return app->command("save_session", body).body;
                } catch (const std::exception&) {
                    return std::string("killed");
                }
            });
            // Killed once the temporary file holds a quarter of the save.
            bool killed = false;
            // Polls about every millisecond until the save ends or a .tmp file passes 256 MiB, a
            // quarter of the harmony data. On error, file_size sets ec and returns the largest
            // value, so the !ec test stops a vanished file from triggering the kill.
            while (!killed && saving.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                for (const auto& e : fs::directory_iterator(sessions_dir)) {
                    std::error_code ec;
                    const auto name = e.path().filename().string();
                    if (name.starts_with(".tmp") && fs::file_size(e.path(), ec) > (256u << 20) && !ec) {
                        ::kill(pid, SIGKILL);
                        killed = true;
                        break;
                    }
                }
            }
            // If the save finished first, the test fails rather than passing without checking
            // anything.
            ASSERT_TRUE(killed) << "the save finished before it could be killed";
            EXPECT_EQ(saving.get(), "killed");
        }
        // symlink_status does not follow links, so even a dangling link at the destination fails
        // the check when no earlier file existed.
        if (before.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(destination))) << destination;
        } else {
            EXPECT_EQ(session_fixtures::read_file(destination), before);
        }
        // Leftovers may only be .tmp names, readable and writable by the owner alone, and there
        // may be at most one.
        std::vector<std::string> temps;
        for (const auto& e : fs::directory_iterator(sessions_dir)) {
            const auto name = e.path().filename().string();
            if (name != "old.vlsession" && name != "new.vlsession") {
                temps.push_back(name);
                EXPECT_TRUE(name.starts_with(".tmp")) << name;
                EXPECT_EQ(e.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
            }
        }
        EXPECT_LE(temps.size(), 1u);
        // The next start removes what the killed run left, and the old session still opens.
        ServeProcess next;
        // These checks run right after construction, so the cleanup happens while the server
        // starts.
        for (const auto& e : fs::directory_iterator(sessions_dir)) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".tmp")) << e.path();
        }
        // Only a session that existed before is opened, since new.vlsession never did.
        if (!before.empty()) {
            const HttpReply opened = next.command("prepare_session", request({{"path", destination}}).dump());
            EXPECT_EQ(opened.status, 200) << opened.body.substr(0, 200);
        }
    }
    ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
