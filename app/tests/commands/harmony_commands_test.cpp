// The harmony commands through `varelune --serve`, as the page drives them: a voice rendered from
// an imported, analysed vocal, its stats on the progress channel, the disk cache answering the
// same request again (also after a restart), and every refusal with its exact sentence.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "harmony_render/voices.h"
#include "models/json_write.h"
#include "processing/analysis/analysis.h"
#include "processing/automation/control_cache.h"
#include "processing/codec/decode.h"
#include "processing/codec/render_audio.h"
#include "processing/harmony/voice.h"
#include "render_fixtures.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wav_fixtures.h"

namespace {

using namespace varelune;
using serve_client::EventListener;
using serve_client::HttpReply;
using serve_client::ServeProcess;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A cancellation flag that stays false, handed to decoding, analysis and rendering so none of them
// stops early; being const, nothing in these tests can set it.
const std::atomic<bool> NEVER(false);

// Reads the whole file as raw bytes, so the served program's log can be searched for sentences
// anywhere in it, line breaks included.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies bytes into a string so an encoded buffer can be compared with a reply body, which is held
// as text.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Expected pitch of a voice `steps` degrees of C major away from `target`, a MIDI note rounded to
// the nearest whole note; a note off the scale counts from the scale note below it. Example:
// target 64, steps 2: pitch class 4 is degree 2, `to` is 4, so 64 - 4 + 0 + 7 = 67. Target 71,
// steps 2: degree 6, `to` is 8, so 71 - 11 + 12 + 2 = 74.
double scale_note(double target, int steps) {
    static const int major[7] = {0, 2, 4, 5, 7, 9, 11};
    const int t = static_cast<int>(std::lround(target));
    int degree = 0;
    // The table rises, so this ends on the highest degree whose pitch class is not above the
    // note's.
    for (int d = 0; d < 7; ++d) if (major[d] <= t % 12) degree = d;
    const int to = degree + steps;
    // Going down to the octave's C, adding 12 for each full seven degrees passed, then adding the
    // new degree's offset keeps octave crossings right.
    return t - major[degree] + 12 * (to / 7) + major[to % 7];
}

// One serve process with the vocal imported and analysed.
struct Session {
    // Owns the child process; the suite deletes its Session before the temp dir that holds the
    // process's files.
    std::unique_ptr<ServeProcess> app;
    std::string analysis_id;

    // Imports the WAV, then analyses the asset that import returned; analysis needs that asset id,
    // so the order is fixed. Any non-200 reply throws with the body, which fails the suite's setup
    // or the test making the Session.
    Session(const std::string& wav_path, const std::string& log) {
        app = std::make_unique<ServeProcess>(std::vector<std::string>{}, VARELUNE_BINARY, std::vector<std::string>{}, log);
        // The path is spliced into the JSON text as it stands, so it must hold no quotes or
        // backslashes.
        const HttpReply imported = app->command("import_audio", R"({"request":{"sourcePath":")" + wav_path + "\"}}");
        if (imported.status != 200) throw std::runtime_error(imported.body);
        const std::string asset_id = Json::parse(imported.body).at("assetId");
        const HttpReply analysed = app->command("analyse_audio", R"({"request":{"assetId":")" + asset_id + "\"}}");
        if (analysed.status != 200) throw std::runtime_error(analysed.body);
        analysis_id = Json::parse(analysed.body).at("analysisId");
    }

    // Builds a harmony request for this session's analysis in C major with the given `steps`, 2 by
    // default, which the first test checks as the note two scale degrees up. `extra`, when given,
    // is added as further fields before the closing brace and must start with a comma.
    std::string request(int steps = 2, const std::string& extra = "") const {
        models::HarmonyRequest r;
        r.analysis_id = analysis_id;
        r.settings = test::c_major(1.0);
        r.key = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
        r.steps = steps;
        std::string text = models::to_compact_json(r);
        // Drops the object's closing brace so `extra` lands inside it; this relies on the compact
        // JSON ending in `}`.
        text.pop_back();
        return text + extra + "}";
    }

    // One render_harmony with its stats message.
    struct Rendered {
        HttpReply reply;
        Json stats;
    };
    // Opens the event stream before sending the command, so the stats message on channel 41 cannot
    // arrive before anyone listens. The first event read is the stream's opening message with a
    // `seq`; only on a 200 is a second event awaited, checked to be on channel 41, and its payload
    // taken as the stats.
    Rendered render(const std::string& request_json) const {
        EventListener events(app->port(), app->token());
        const Json hello = Json::parse(events.next(30));
        EXPECT_TRUE(hello.contains("seq"));
        Rendered out;
        out.reply = app->command("render_harmony",
                                 "{\"request\":" + request_json + ",\"stats\":{\"__varelune_channel\":41}}");
        // A refused render sends no stats message, so none is awaited.
        if (out.reply.status == 200) {
            const Json message = Json::parse(events.next(30));
            EXPECT_EQ(message.at("channel"), 41);
            out.stats = message.at("payload");
        }
        return out;
    }
};

// One served process, one recording and one disk cache are shared by every test of this suite, so
// a later test can meet what an earlier one cached.
class HarmonyServe : public testing::Test {
protected:
    // Runs once before the suite: a 30-second off-key song is written as a float WAV into a temp
    // dir, the cache location is pointed into that dir, and only then is the Session made, so its
    // process starts with that cache setting.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        song_ = new bench::vocal::OffKeySong(bench::vocal::off_key_song(30.0));
        wav_ = (dir_->path / "lead.wav").string();
        const std::string file = bench::vocal::float_wav(song_->vocal);
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the Session imports it.
        std::ofstream(wav_, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
        ::setenv("XDG_CACHE_HOME", (dir_->path / "cache").c_str(), 1);
        // The process's messages go to this log, which the first test searches for its cache
        // sentences.
        log_ = (dir_->path / "stderr.log").string();
        session_ = new Session(wav_, log_);
    }
    // The Session goes first, so its process is gone before the directory holding its recording,
    // log and cache is removed.
    static void TearDownTestSuite() {
        delete session_;
        delete song_;
        delete dir_;
    }
    // Raw pointers owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
    static inline TempDir* dir_ = nullptr;
    static inline bench::vocal::OffKeySong* song_ = nullptr;
    static inline std::string wav_;
    static inline std::string log_;
    static inline Session* session_ = nullptr;
};

TEST_F(HarmonyServe, RendersAThirdAboveAndAnswersRepeatsFromDisk) {
    // The suite's cache directory starts empty, so this first render must compute every section.
    const auto first = session_->render(session_->request());
    ASSERT_EQ(first.reply.status, 200) << first.reply.body.substr(0, 300);
    EXPECT_EQ(first.stats.at("cacheHit"), false);
    EXPECT_GT(first.stats.at("sections").get<int>(), 0);
    EXPECT_GT(first.stats.at("processedSeconds").get<double>(), 0.0);
    // Only the key's length, 64 characters, is checked.
    EXPECT_EQ(first.stats.at("sourceKey").get<std::string>().size(), 64u);
    // The reply body is the WAV itself: 44100 Hz, one channel and exactly the lead's frame count.
    const std::vector<std::uint8_t> bytes(first.reply.body.begin(), first.reply.body.end());
    const auto wav = test::read_int_wav(bytes);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(static_cast<std::size_t>(wav.info.frames), song_->vocal.frames());

    // The voice is decoded and analysed as an imported file would be, so its sung pitch can be
    // measured note by note.
    auto decoded = processing::codec::decode(bytes, "voice.wav", NEVER);
    ASSERT_TRUE(decoded.ok());
    const auto measured = processing::analysis::run(*decoded, NEVER);
    ASSERT_TRUE(measured.ok());
    for (const auto& note : song_->notes) {
        const double sung = test::body_midi(measured->frames, note.start, note.end);
        // NaN would mean no pitch was found across that note's span.
        ASSERT_FALSE(std::isnan(sung)) << note.start;
        // Each note must sit within 0.05 of a MIDI note of the scale note two degrees up, e.g. 67
        // for a target of 64.
        EXPECT_NEAR(sung, scale_note(note.target, 2), 0.05) << "note at " << note.start;
    }

    // The same request again is answered from the cache: no processing time, every section reused,
    // identical bytes.
    const auto again = session_->render(session_->request());
    ASSERT_EQ(again.reply.status, 200);
    EXPECT_EQ(again.stats.at("cacheHit"), true);
    EXPECT_EQ(again.stats.at("processedSeconds"), 0.0);
    EXPECT_EQ(again.stats.at("reusedSections"), first.stats.at("sections"));
    EXPECT_EQ(again.reply.body, first.reply.body);
    const std::string log = read_text(log_);
    // The log must hold both the reuse count line and the disk restore line, the latter matched
    // with its line end.
    EXPECT_NE(log.find(" regions reused; "), std::string::npos) << log;
    EXPECT_NE(log.find("native harmony: restored completed audio from disk; no regions processed\n"),
              std::string::npos) << log;

    // A new run of the program, the same recording imported and analysed again.
    const Session restarted(wav_, log_);
    // A new process with a new analysis id; XDG_CACHE_HOME still names the suite's cache, so this
    // hit comes from what the first process wrote to disk.
    const auto later = restarted.render(restarted.request());
    ASSERT_EQ(later.reply.status, 200);
    EXPECT_EQ(later.stats.at("cacheHit"), true);
    EXPECT_EQ(later.reply.body, first.reply.body);
}

TEST_F(HarmonyServe, WithoutAWritableCacheRepeatsReuseTheRenderState) {
    // A cache root of the test's own with a plain file at varelune/native-harmonies-v1; the log
    // check below shows that the cache then cannot be written.
    const TempDir other;
    fs::create_directories(other.path / "varelune");
    std::ofstream(other.path / "varelune" / "native-harmonies-v1") << "in the way";
    // A log of its own, so the failure sentence is searched only in this process's output.
    const std::string log = (other.path / "stderr.log").string();
    ::setenv("XDG_CACHE_HOME", other.path.c_str(), 1);
    // Made while XDG_CACHE_HOME points at the blocked root; the variable is set back right after
    // for the suite's later Sessions.
    const Session blocked(wav_, log);
    ::setenv("XDG_CACHE_HOME", (dir_->path / "cache").c_str(), 1);
    // Two steps below, with the same request both times.
    const auto first = blocked.render(blocked.request(-2));
    ASSERT_EQ(first.reply.status, 200);
    const auto again = blocked.render(blocked.request(-2));
    ASSERT_EQ(again.reply.status, 200);
    // Nothing reached disk, so this is no cache hit, yet every section is reused with no
    // processing time: the repeat comes from the render state the process keeps, and gives
    // identical bytes.
    EXPECT_EQ(again.stats.at("cacheHit"), false);
    EXPECT_EQ(again.stats.at("reusedSections"), again.stats.at("sections"));
    EXPECT_EQ(again.stats.at("processedSeconds"), 0.0);
    EXPECT_EQ(again.reply.body, first.reply.body);
    EXPECT_NE(read_text(log).find("native harmony cache could not be written: "), std::string::npos);
}

TEST_F(HarmonyServe, RefusesBadRequestsWithTheirSentences) {
    // The suite's process takes every refusal below.
    const auto& app = *session_->app;
    // Each refusal must be non-200 with a JSON body; the parsed body is returned for its fields to
    // be checked.
    const auto rejected = [](const HttpReply& reply) {
        EXPECT_NE(reply.status, 200);
        return Json::parse(reply.body);
    };
    struct Case {
        std::string request;
        std::string message;
    };
    // Steps 0 and 15 are both refused with one sentence, and the refusal's operation is
    // render_harmony itself.
    const std::vector<Case> cases = {
        {session_->request(0), "Choose a harmony interval up to two octaves away."},
        {session_->request(15), "Choose a harmony interval up to two octaves away."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json error = rejected(app.command(
            "render_harmony", "{\"request\":" + cases[i].request + ",\"stats\":{\"__varelune_channel\":1}}"));
        EXPECT_EQ(error.at("message"), cases[i].message);
        EXPECT_EQ(error.at("operation"), "render_harmony");
    }
    // A valid request with 4001 one-second chords added, each rooted on 0 with one tone; the whole
    // list is refused with the chords sentence.
    auto chords = Json::parse(session_->request());
    chords["chords"] = Json::array();
    for (int i = 0; i < 4001; ++i) chords["chords"].push_back({{"start", i}, {"end", i + 1}, {"root", 0}, {"tones", {0}}});
    EXPECT_EQ(rejected(app.command("render_harmony", "{\"request\":" + chords.dump() +
                                                         ",\"stats\":{\"__varelune_channel\":1}}")).at("message"),
              "The song's chords are not valid.");
    auto gone = Json::parse(session_->request());
    // An analysis id the process never made: the refusal comes from the vocal_tracks lookup, not
    // from render_harmony.
    gone["analysisId"] = "analysis-gone";
    const Json unknown = rejected(app.command("render_harmony", "{\"request\":" + gone.dump() +
                                                                    ",\"stats\":{\"__varelune_channel\":1}}"));
    EXPECT_EQ(unknown.at("message"), "This recording, analysis or render is no longer loaded.");
    EXPECT_EQ(unknown.at("operation"), "vocal_tracks");
    auto rvc = Json::parse(session_->request());
    // A string where the request expects another type gets the shell's invalid-args text rather
    // than a JSON error, so only a substring is checked.
    rvc["rvcInput"] = "yes";
    const HttpReply wrong_type = app.command("render_harmony", "{\"request\":" + rvc.dump() +
                                                                   ",\"stats\":{\"__varelune_channel\":1}}");
    EXPECT_NE(wrong_type.status, 200);
    EXPECT_NE(wrong_type.body.find("invalid args `request` for command `render_harmony`"), std::string::npos);

    // render_imported_harmony's frame.
    const auto frame = [](const std::string& json, const std::string& audio, const std::string& tail = "") {
        std::string body;
        // Shifts of 0, 8, 16 and 24 write the four bytes of v, low byte first.
        const auto u32 = [&](std::size_t v) { for (int s = 0; s < 32; s += 8) body.push_back(static_cast<char>(v >> s)); };
        u32(json.size());
        body += json;
        u32(audio.size());
        return body + audio + tail;
    };
    // Only the first 44 bytes of the lead's WAV, too short to decode, which the last case below
    // relies on.
    const std::string audio = bench::vocal::float_wav(song_->vocal).substr(0, 44);
    // A well-formed request whose voiceKey the cases replace.
    auto imported = Json{{"analysisId", session_->analysis_id}, {"settings", Json::parse(models::to_compact_json(test::c_major()))},
                         {"voiceKey", "k"}, {"chords", Json::array()}, {"chordNotes", Json::array()}};
    const auto with_key = [&](const std::string& key) {
        auto r = imported;
        r["voiceKey"] = key;
        return r.dump();
    };
    // "abc" is too short for even a length; the second declares 16 (0x10) bytes of JSON but
    // carries 2; the third is a whole frame whose JSON is cut off; the last two carry an empty key
    // and a 401-byte key, both refused, while a 400-byte key passes below.
    const std::vector<Case> raw_cases = {
        {"abc", "The harmony request is incomplete."},
        {std::string("\x10\0\0\0{}", 6), "The harmony request is incomplete."},
        {frame("{\"analysisId\":", audio), "The harmony request is not valid."},
        {frame(with_key(""), audio), "The harmony request is not valid."},
        {frame(with_key(std::string(401, 'k')), audio), "The harmony request is not valid."},
    };
    // Each goes as a raw body, and each must come back as an invalid_input refusal of
    // render_imported_harmony.
    for (const auto& c : raw_cases) {
        const Json error = rejected(app.raw("render_imported_harmony", {}, c.request));
        EXPECT_EQ(error.at("message"), c.message) << c.request.size();
        EXPECT_EQ(error.at("operation"), "render_imported_harmony");
        EXPECT_EQ(error.at("code"), "invalid_input");
    }
    // A JSON call carrying no bytes at all gets its own sentence.
    EXPECT_EQ(rejected(app.command("render_imported_harmony", "{\"request\":{}}")).at("message"),
              "Expected the harmony's audio.");
    // A well-framed body naming an unknown analysis fails at the vocal_tracks lookup, as the JSON
    // command does above.
    auto foreign = imported;
    foreign["analysisId"] = "analysis-gone";
    EXPECT_EQ(rejected(app.raw("render_imported_harmony", {}, frame(foreign.dump(), audio))).at("operation"),
              "vocal_tracks");
    // A 400-byte key passes the frame checks (the 44-byte audio then fails its decoding).
    const Json decoding = rejected(app.raw("render_imported_harmony", {}, frame(with_key(std::string(400, 'k')), audio, "tail")));
    // The operation tells which stage refused: import_audio means the key and the trailing bytes
    // got past the frame checks to decoding.
    EXPECT_EQ(decoding.at("operation"), "import_audio");
}

TEST_F(HarmonyServe, MovesAnImportedHarmonyOntoTheChord) {
    const auto& app = *session_->app;
    // The voice: the lead recording itself as a mono 32-bit float WAV.
    const std::string audio = bench::vocal::float_wav(song_->vocal);
    // Default tuning settings and no chords or chord notes, so there is nothing to move the voice
    // onto.
    Json request{{"analysisId", session_->analysis_id}, {"settings", Json::parse(models::to_compact_json(models::TuningSettings{}))},
                 {"voiceKey", "lead-as-voice"}, {"chords", Json::array()}, {"chordNotes", Json::array()}};
    std::string body;
    // The same framing as `frame` above: each part is preceded by its 4-byte little-endian length,
    // low byte first.
    const auto put = [&](const std::string& part) {
        for (int s = 0; s < 32; s += 8) body.push_back(static_cast<char>(part.size() >> s));
        body += part;
    };
    put(request.dump());
    put(audio);
    const HttpReply same = app.raw("render_imported_harmony", {}, body);
    ASSERT_EQ(same.status, 200) << same.body.substr(0, 300);
    // Nothing is set to the chord: the voice comes back as sent, at 24 bits.
    std::vector<float> mono(song_->vocal.samples.begin(), song_->vocal.samples.end());
    const auto returned = test::read_int_wav({same.body.begin(), same.body.end()});
    EXPECT_EQ(returned.info.frames, static_cast<sf_count_t>(song_->vocal.frames()));
    std::atomic<bool> never(false);
    // Encodes the unchanged samples as mono at 44100 Hz with the render encoder; the reply must
    // equal this byte for byte.
    const auto plain = processing::codec::encode_render_audio(mono, 1, 44100, never);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(same.body, bytes_text(plain->bytes));
}

// A render state that counts `copies` cells of `samples` samples each (sharing one buffer).
processing::harmony::NativeCache state_of(std::size_t samples, std::size_t copies = 1) {
    processing::harmony::NativeCache record;
    processing::shift::Region region;
    // One zeroed buffer of `samples` floats behind a shared pointer to const.
    region.samples = std::make_shared<const std::vector<float>>(samples, 0.0f);
    // Each of the `copies` regions holds the same pointer, so one buffer is allocated while the
    // tests below count its samples once per region.
    record.regions.assign(copies, region);
    return record;
}

TEST(HarmonyVoiceMap, KeepsTheVoicesOfTheLatestAnalysisWithinItsBounds) {
    using harmony_render::keep_voice;
    using harmony_render::voice_key;
    // Keys join the analysis id, the steps and the two flags with `|`; negative steps keep their
    // sign.
    EXPECT_EQ(voice_key("analysis-7", 2, false, true), "analysis-7|2|false|true");
    EXPECT_EQ(voice_key("analysis-7", -2, true, false), "analysis-7|-2|true|false");

    std::map<std::string, processing::harmony::NativeCache> map;
    // Eight voices of one analysis are all kept; the ninth case below shows eight is the most the
    // map holds.
    for (int steps = 1; steps <= 8; ++steps) keep_voice(map, "a-1", voice_key("a-1", steps, false, false), state_of(10));
    EXPECT_EQ(map.size(), 8u);
    // Rendering one of the eight again replaces it and keeps the others.
    keep_voice(map, "a-1", voice_key("a-1", 3, false, false), state_of(20));
    EXPECT_EQ(map.size(), 8u);
    // Nine voices cannot all be among the latest eight renders: a ninth drops the state rendered
    // longest ago (the first; the second is not among them either).
    keep_voice(map, "a-1", voice_key("a-1", 9, false, false), state_of(10));
    ASSERT_EQ(map.size(), 8u);
    // After voice 3 was rendered again, the least recently kept were 1, then 2; 1 goes and 2
    // stays.
    EXPECT_TRUE(map.contains("a-1|9|false|false"));
    EXPECT_FALSE(map.contains("a-1|1|false|false"));
    EXPECT_TRUE(map.contains("a-1|2|false|false"));
    // A voice of another analysis drops every state of the former one.
    keep_voice(map, "a-2", voice_key("a-2", 2, false, false), state_of(10));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains("a-2|2|false|false"));
    // Over 512 MiB of samples together: the states kept most recently go until the new one fits.
    keep_voice(map, "a-2", voice_key("a-2", 3, false, false), state_of(1'000'000, 60));
    keep_voice(map, "a-2", voice_key("a-2", 4, false, false), state_of(1'000'000, 40));
    EXPECT_EQ(map.size(), 3u);
    // Another 160,000,000 bytes would make about 560 MB; dropping voice 4, kept most recently,
    // brings it back to about 400 MB with voices 2, 3 and 5.
    keep_voice(map, "a-2", voice_key("a-2", 5, false, false), state_of(1'000'000, 40));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_FALSE(map.contains("a-2|4|false|false"));
    // One state over the bound alone is still kept, alone.
    keep_voice(map, "a-2", voice_key("a-2", 6, false, false), state_of(1'000'000, 140));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains("a-2|6|false|false"));
}

// The page asks for every voice in track order after each edit of the lead: with more voices than
// the bound holds, the same ones stay from round to round, so each round reuses as many as fit.
// A voice that changes its interval leaves a state that no later round asks for: it goes before
// the states still in use.
TEST(HarmonyVoiceMap, VoicesAskedForInTurnFindTheirStatesEveryRound) {
    using harmony_render::keep_voice;
    using harmony_render::voice_key;
    struct Case {
        std::size_t floats;  // a state's samples: 4 MB cells
        std::size_t fit;     // how many such states the 512 MiB hold
        int moved = -1;      // from this round on, the third voice sings ten steps up instead
    };
    // At 10 floats the count bound of eight rules. 25,000,000 floats are 100 MB a state: five fit
    // (500 MB), six (600 MB) do not. 30,000,000 are 120 MB: four fit (480 MB). The last case moves
    // voice 3 from round 1.
    for (const Case c : {Case{10, 8}, Case{25'000'000, 5}, Case{30'000'000, 4}, Case{30'000'000, 4, 1}}) {
        std::map<std::string, processing::harmony::NativeCache> map;
        for (int round = 0; round < 4; ++round) {
            std::size_t found = 0;
            for (int steps = 1; steps <= 8; ++steps) {
                // From round `moved` on, voice 3's key names ten steps, so its old state is never
                // asked for again.
                const bool moved = c.moved >= 0 && round >= c.moved && steps == 3;
                const std::string key = voice_key("a-1", moved ? 10 : steps, false, false);
                found += map.contains(key) ? 1 : 0;
                // Splits a state into cells of 1,000,000 floats with at least one cell: 10 floats
                // make one cell of 10, 25,000,000 make 25 cells.
                const std::size_t cells = std::max<std::size_t>(c.floats / 1'000'000, 1);
                keep_voice(map, "a-1", key, state_of(c.floats / cells, cells));
            }
            // Round 0 starts empty; each later round must find all but at most one of the states
            // that fit already kept.
            if (round > 0) {
                EXPECT_GE(found, c.fit - 1) << c.floats << " moved " << c.moved << " round " << round;
            }
            // Never more states than fit.
            EXPECT_LE(map.size(), c.fit) << c.floats;
        }
    }
}

// The render buffer a record leaves for the next render stays with the voice rendered last only.
TEST(HarmonyVoiceMap, OnlyTheLatestVoiceKeepsItsSpareBuffer) {
    using harmony_render::keep_voice;
    using harmony_render::voice_key;
    std::map<std::string, processing::harmony::NativeCache> map;
    for (int steps = 1; steps <= 3; ++steps) {
        // Each of three voices comes with a 1000-float spare buffer.
        auto record = state_of(10);
        record.spare->samples.assign(1000, 0.5f);
        keep_voice(map, "a-1", voice_key("a-1", steps, false, false), std::move(record));
    }
    ASSERT_EQ(map.size(), 3u);
    for (const auto& [key, record] : map) {
        // Capacity, not size, is checked: the earlier voices' spares must have given their memory
        // back, not just been emptied.
        EXPECT_EQ(record.spare->samples.capacity() > 0, key == voice_key("a-1", 3, false, false)) << key;
    }
}

// The spare buffer counts in the 512 MiB bound and goes before any cached samples do; a render
// over the state that lost it gives the same bytes.
TEST(HarmonyVoiceMap, AStateOverTheBoundDropsItsSpareFirst) {
    using harmony_render::keep_voice;
    using harmony_render::voice_key;
    // Renders in process with no server: a 4-second song analysed directly.
    const auto song = bench::vocal::off_key_song(4.0);
    const auto asset = test::asset_of_vocal(song.vocal, "asset-spare");
    auto analysis = processing::analysis::run(asset, NEVER);
    ASSERT_TRUE(analysis.ok());
    const auto prepared = processing::automation::prepare_analysis(*analysis, nullptr);
    models::HarmonyRequest request;
    request.analysis_id = analysis->analysis_id;
    request.settings = test::c_major(1.0);
    request.key = {models::PitchClass::C, models::Scale::Major};
    request.steps = 2;
    // `previous`, when given, is a state the render may reuse.
    const auto render = [&](const processing::harmony::NativeCache* previous) {
        return processing::harmony::render_cached(asset, *analysis, request, prepared, false, NEVER, previous);
    };
    auto first = render(nullptr);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The spare holds at least one float per input sample.
    const std::uint64_t spare = first->cache.spare->bytes();
    ASSERT_GE(spare, 4 * asset.samples.size());
    // Bytes the first render's cached samples count toward the bound.
    const std::uint64_t samples = first->cache.bytes();

    // Another voice's state fills the bound up to `room` bytes, counted in 4 MB cells sharing one
    // buffer and a remainder.
    const auto filled = [&](std::uint64_t room) {
        std::map<std::string, processing::harmony::NativeCache> map;
        // Sizes the other state so that exactly `room` bytes stay free once this record's samples
        // are counted: with `room` equal to the spare, the spare just fits.
        const std::uint64_t floats = (harmony_render::MAX_CACHED_SAMPLE_BYTES - samples - room) / 4;
        auto other = state_of(1'000'000, floats / 1'000'000);
        // A last region carries the floats that make less than a full cell.
        other.regions.push_back(state_of(floats % 1'000'000).regions.front());
        keep_voice(map, "a-1", voice_key("a-1", 5, false, false), std::move(other));
        return map;
    };
    const std::string key = voice_key("a-1", 2, false, false);
    struct Case {
        std::uint64_t room;
        bool keeps_spare;
    };
    // Room for the spare keeps it; 4 bytes short, one float less, drops it; with no room it goes
    // too. In every case both states stay, so the spare goes before any samples.
    for (const Case c : {Case{spare, true}, Case{spare - 4, false}, Case{0, false}}) {
        auto map = filled(c.room);
        // Only the keeping case takes the first render's state; the others take a fresh render of
        // the same request.
        auto record = c.keeps_spare ? first->cache : render(nullptr)->cache;
        keep_voice(map, "a-1", key, std::move(record));
        EXPECT_EQ(map.size(), 2u) << c.room;  // the cached samples stay within the bound
        EXPECT_EQ(map.at(key).spare->bytes() > 0, c.keeps_spare) << c.room;
    }

    // The squeeze that drops the spare, then a render given that state: all sections are reused
    // and the bytes match, so losing the spare costs only the buffer.
    auto map = filled(spare - 4);
    keep_voice(map, "a-1", key, first->cache);
    ASSERT_EQ(map.at(key).spare->bytes(), 0u);
    const auto again = render(&map.at(key));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->stats.reused_sections, again->stats.sections);
    EXPECT_EQ(again->bytes, first->bytes);
}

// The map holds up to 32 voices: remembering a voice again replaces it without growing the map,
// the 32nd new voice is added, and the 33rd first clears the map, leaving only itself.
TEST(HarmonyVoiceAnalyses, AThirtyThirdVoiceEmptiesTheMapFirst) {
    std::map<std::string, std::shared_ptr<const models::PitchAnalysis>> analyses;
    const auto analysis = std::make_shared<const models::PitchAnalysis>();
    for (int i = 0; i < 31; ++i) harmony_render::remember_voice_analysis(analyses, "voice-" + std::to_string(i), analysis);
    EXPECT_EQ(analyses.size(), 31u);
    harmony_render::remember_voice_analysis(analyses, "voice-5", analysis);  // only replaced
    EXPECT_EQ(analyses.size(), 31u);
    harmony_render::remember_voice_analysis(analyses, "voice-31", analysis);
    EXPECT_EQ(analyses.size(), 32u);
    harmony_render::remember_voice_analysis(analyses, "voice-32", analysis);
    ASSERT_EQ(analyses.size(), 1u);
    EXPECT_TRUE(analyses.contains("voice-32"));
}

}  // namespace
