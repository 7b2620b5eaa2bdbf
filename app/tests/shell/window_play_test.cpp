// Play in the real window after the lead was imported and analysed. The window's page is pressed
// by the probe's script, whose clicks carry no user activation: the window must play from them as
// it does from any other press (serve mode's browser plays from the same clicks), not only within
// the moment after a real click or key.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "vocal_generator.h"
#include "wav_fixtures.h"
#include "window_probe_steps.h"
#include "window_run.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Imports the lead by typed path, analyses it, then plays, pauses and plays again, each time
// waiting for the transport's position to move on. `P` (prepended by the test) names the lead.
// Every wait is for a state; its limit only ends a wait for one that never comes, and the answer
// then says which step stopped and what the page showed.
constexpr const char* PLAY_PROBE = R"JS(
const out = { steps: [] };
const transport = () => document.querySelector('.transport');
// The transport's position as seconds ("mm:ss.mmm").
const position = () => {
  const shown = document.querySelector('.transport [aria-label="Playback position"] span');
  const match = /^(\d+):(\d+(?:\.\d+)?)$/.exec(shown ? (shown.textContent || '').trim() : '');
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
};
// What the page says when playback is unavailable (the engine's errors), if anything.
const unavailable = () => [...document.querySelectorAll('[role="alert"]')]
  .filter((a) => (a.textContent || '').includes('Playback unavailable')).map((a) => (a.textContent || '').trim());
// Presses Play and waits until the position has moved past `from`.
const play = async (from) => {
  (await until(() => enabled('Play', transport())(), 'Play never became enabled')).click();
  await until(() => position() !== null && position() > from + 0.2, 'the position never moved past ' + from);
  return position();
};
try {
  // The webview counts the probe's own start as a user's activation for a moment; every press
  // below comes after it has passed, as a press that is no real click or key does.
  await until(() => navigator.userActivation && !navigator.userActivation.isActive, 'the probe start stayed an activation');
  await importLead(P.lead);
  out.steps.push('imported');
  const workspace = () => document.querySelector('[role="group"][aria-label="Workspace"]');
  (await until(() => enabled('Piano roll', workspace())(), 'no "Piano roll"')).click();
  (await until(() => enabled('Analyse vocal', document)(), 'no enabled "Analyse vocal"')).click();
  await until(() => stage() === 'review' && enabled('B Corrected', transport())(), 'the lead was not analysed and corrected');
  out.steps.push('analysed');
  const first = await play(0);
  out.steps.push('played');
  (await until(() => enabled('Pause', transport())(), 'no Pause while playing')).click();
  await until(() => enabled('Play', transport())(), 'Pause did not stop');
  const held = position();
  out.steps.push('paused');
  const second = await play(held);
  out.steps.push('played again');
  out.positions = [first, held, second];
} catch (e) {
  out.failure = String((e && e.message) || e);
  out.position = position();
  out.stage = stage();
}
out.unavailable = unavailable();
return out;
)JS";

TEST(WindowPlay, PlaysAnAnalysedLeadFromPressesWithoutAUserActivation) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    TempDir folder;
    namespace vocal = bench::vocal;
    std::vector<vocal::Segment> notes;
    const double pitches[] = {63, 65, 67, 68, 70, 68};
    for (std::size_t i = 0; i < std::size(pitches); ++i) {
        vocal::Segment note;
        note.kind = vocal::Kind::Note;
        note.start = static_cast<double>(i);
        note.end = note.start + 0.9;
        note.midi = pitches[i];
        note.vibrato_hz = 5.5;
        note.vibrato_cents = 30;
        notes.push_back(note);
    }
    vocal::Options options;
    options.seconds = 6.5;
    const vocal::Vocal sung = vocal::render(notes, options);
    const std::string lead = folder.file(
        "lead.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100,
                                                std::vector<double>(sung.samples.begin(), sung.samples.end())));
    std::filesystem::create_directories(folder.path / "tmp");
    const std::string probe = "const P = " + json{{"lead", lead}}.dump() + ";\n" + testing::PROBE_STEPS + PLAY_PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    testing::ChildProcess app({VARELUNE_BINARY}, testing::window_environment(xvfb, probe, folder.path.string()));
    const std::optional<std::string> line = testing::probe_line(app, 10min);
    ASSERT_TRUE(line.has_value()) << "the window gave no probe answer";
    ASSERT_EQ(line->rfind("probe ", 0), 0u) << *line;
    const json out = json::parse(line->substr(6));
    std::cerr << "window play probe: " << out.dump() << "\n";

    ASSERT_FALSE(out.contains("failure")) << out;
    EXPECT_EQ(out["steps"], (json{"imported", "analysed", "played", "paused", "played again"})) << out;
    EXPECT_EQ(out["unavailable"], json::array()) << out;
}

}  // namespace
}  // namespace varelune
