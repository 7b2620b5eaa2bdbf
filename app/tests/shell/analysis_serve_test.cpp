// The analysis commands through `varelune --serve`, the way the page calls them: import a
// generated sung phrase, analyse it, and fold its pitch; and, through the same router in this
// process, fold it while another import holds the busy flag.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/router.h"
#include "held_jobs.h"
#include "main/startup.h"
#include "serve_client.h"
#include "vocal_generator.h"
#include "no_app.h"

namespace {

using json = nlohmann::json;
namespace vocal = varelune::bench::vocal;

class AnalysisFolder {
public:
    AnalysisFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varelune-analysis-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~AnalysisFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string at = (path_ / name).string();
        std::ofstream(at, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return at;
    }

private:
    std::filesystem::path path_;
};

// A phrase on the C major scale: legato notes with glides in, vibrato on the long ones, a breath
// and a pause, then a plain glide and a held note.
vocal::Vocal phrase() {
    using vocal::Kind;
    std::vector<vocal::Segment> s;
    double t = 0.2;
    const auto add_note = [&](double midi, double length, double vibrato_cents) {
        vocal::Segment n;
        n.kind = Kind::Note;
        n.start = t;
        n.end = t + length;
        n.midi = midi;
        n.vowel = static_cast<int>(s.size());
        if (!s.empty() && vocal::is_sung(s.back()) && s.back().end >= t - 1e-9) {
            n.glide_from = s.back().kind == Kind::Glide ? s.back().midi_to : s.back().midi;
            n.glide_in = 0.06;
        }
        if (vibrato_cents > 0.0) {
            n.vibrato_hz = 5.5;
            n.vibrato_cents = vibrato_cents;
        }
        s.push_back(n);
        t += length;
    };
    add_note(60, 0.5, 0);
    add_note(62, 0.4, 0);
    add_note(64, 0.5, 0);
    add_note(65, 0.4, 0);
    add_note(67, 1.2, 40);
    vocal::Segment breath;
    breath.kind = Kind::Breath;
    breath.start = t + 0.1;
    breath.end = t + 0.4;
    s.push_back(breath);
    t += 0.6;
    add_note(69, 0.5, 0);
    vocal::Segment glide;
    glide.kind = Kind::Glide;
    glide.start = t;
    glide.end = t + 0.3;
    glide.midi = 69;
    glide.midi_to = 71;
    s.push_back(glide);
    t += 0.3;
    add_note(71, 0.4, 0);
    add_note(72, 1.0, 30);
    vocal::Options options;
    options.seconds = t + 0.5;
    return vocal::render(s, options);
}

std::string request(const json& body) { return json{{"request", body}}.dump(); }

TEST(AnalysisServe, ImportAndAnalyseASungPhrase) {
    AnalysisFolder dir;
    const vocal::Vocal sung = phrase();
    const std::string path = dir.file("phrase.wav", vocal::float_wav(sung));
    serve_client::ServeProcess app;

    const auto imported = app.command("import_audio", request({{"sourcePath", path}}));
    ASSERT_EQ(imported.status, 200) << imported.body;
    const std::string asset_id = json::parse(imported.body).at("assetId").get<std::string>();

    const auto analysed = app.command("analyse_audio", request({{"assetId", asset_id}}));
    ASSERT_EQ(analysed.status, 200) << analysed.body;
    const json analysis = json::parse(analysed.body);
    const std::string id = analysis.at("analysisId").get<std::string>();
    EXPECT_EQ(id.rfind("analysis-", 0), 0u);
    EXPECT_EQ(analysis.at("assetId"), asset_id);

    // 50 frames per second, 882 samples apart at 44.1 kHz.
    const json& frames = analysis.at("frames");
    EXPECT_EQ(frames.size(), (sung.frames() + 881) / 882);
    EXPECT_EQ(frames.at(50).at("timeSeconds").get<double>(), 50 * 882 / 44100.0);

    // The notes in time order with their ids, and the sung pitches among their suggestions.
    const json& notes = analysis.at("notes");
    ASSERT_GE(notes.size(), 8u);
    std::vector<int> suggested;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(notes.at(i).at("id"), id + "-note-" + std::to_string(i));
        suggested.push_back(notes.at(i).at("suggestedMidi").get<int>());
    }
    for (int midi : {60, 62, 64, 65, 67, 69, 71, 72}) {
        EXPECT_NE(std::find(suggested.begin(), suggested.end(), midi), suggested.end()) << midi;
    }

    // A C major phrase: C major (or its relative A minor, which scores the same) leads.
    const json& keys = analysis.at("keyCandidates");
    ASSERT_FALSE(keys.empty());
    ASSERT_LE(keys.size(), 4u);
    const json top = keys.at(0).at("key");
    EXPECT_TRUE((top == json{{"tonic", "C"}, {"scale", "major"}}) || (top == json{{"tonic", "A"}, {"scale", "minor"}}))
        << top.dump();
    EXPECT_EQ(analysis.at("warnings"),
              json::array({"Experimental monophonic analysis (60–1200 Hz). Confidence measures periodicity, not "
                           "correctness or musical intention.",
                           "Suggested notes are nearest-semitone estimates. Key scores are scale-fit heuristics, not "
                           "probabilities; no key is selected automatically."}));

    // The folded form of this clean phrase changes nothing.
    const auto folded = app.command("folded_pitch", request({{"analysisId", id}}));
    ASSERT_EQ(folded.status, 200) << folded.body;
    EXPECT_EQ(folded.body, "null");
}

// Through the router the server uses, in this process: the import is held queued, so it holds the
// busy flag for as long as the test needs.
TEST(AnalysisJobs, FoldedPitchAnswersWhileAnImportHoldsTheBusyFlag) {
    using namespace varelune;
    AnalysisFolder dir;
    const std::string path = dir.file("short.wav", vocal::float_wav(phrase()));
    commands::ManagedStates states;
    NoApp app;
    test::HeldJobs executor;
    main::startup::register_states(states);
    commands::Router router(executor, states, app);
    commands::bind_all(router);
    const auto send = [&](const std::string& name, const std::string& arguments) { return test::route(router, name, arguments); };
    // A probe that needs the busy flag but does no work when it gets it: an unknown asset.
    const auto busy_now = [&] {
        const auto probe = send("analyse_audio", request({{"assetId", "asset-0"}}));
        if (!probe->has_value()) executor.run_newest();  // a probe that got the flag answers from its job
        return json::parse((*probe)->text).value("code", "") == "busy";
    };

    const auto imported = send("import_audio", request({{"sourcePath", path}}));
    executor.run_all();
    ASSERT_FALSE((*imported)->rejected()) << (*imported)->text;
    const auto analysed = send("analyse_audio", request({{"assetId", json::parse((*imported)->text).at("assetId")}}));
    executor.run_all();
    ASSERT_FALSE((*analysed)->rejected()) << (*analysed)->text;
    const std::string analysis_id = json::parse((*analysed)->text).at("analysisId").get<std::string>();

    const auto idle = send("folded_pitch", request({{"analysisId", analysis_id}}));
    executor.run_all();
    ASSERT_FALSE((*idle)->rejected()) << (*idle)->text;

    const auto import = send("import_audio", request({{"sourcePath", path}}));
    ASSERT_EQ(executor.jobs.size(), 1u);
    EXPECT_TRUE(busy_now());
    const auto folded = send("folded_pitch", request({{"analysisId", analysis_id}}));
    if (!folded->has_value()) executor.run_newest();
    ASSERT_TRUE(folded->has_value());
    EXPECT_EQ((*folded)->text, (*idle)->text);
    EXPECT_TRUE(busy_now());
    executor.run_all();
    EXPECT_FALSE((*import)->rejected()) << (*import)->text;
}

}  // namespace
