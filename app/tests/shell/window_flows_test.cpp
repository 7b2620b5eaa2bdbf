// A song walked through the real window as a user does, from import to reopening: the lead by
// typed path, analysed and corrected; a backing track of more than 8 MiB by typed path; the session
// saved through the window's own chooser; the lead and backing exported as an MP3 through it; and,
// at the next start, the saved session reopened by itself. Raw request bodies (the backing, the
// session's backing, the export) once killed the window: WebKitGTK dies reading a body given to
// fetch as a blob. The program must still run after each step, and every file holds what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "temp_dir.h"
#include "virtual_display.h"
#include "wav_fixtures.h"
#include "window_probe_steps.h"
#include "window_run.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each of the probe's steps waits up to five minutes for its state (PROBE_STEPS); a run gets several.
constexpr std::chrono::minutes FLOW_RUN{20};
constexpr int FLOW_RATE = 44100;
constexpr double FLOW_NOTE_SECONDS = 1.2;
const std::vector<double> FLOW_NOTES{220.0, 246.94, 261.63, 246.94};
const double FLOW_LEAD_SECONDS = FLOW_NOTE_SECONDS * static_cast<double>(FLOW_NOTES.size());
// 50 s of 16-bit stereo: 8.8 MB, past the size from which the page sends a body from a worker.
constexpr double BACKING_SECONDS = 50;

// Steps both starts share: the workspace switch, a select's choice, a text and the backing shown.
constexpr const char* SONG_STEPS = R"JS(
const workspace = (name) => async () => (await until(() => {
  const group = document.querySelector('[role="group"][aria-label="Workspace"]');
  return group && button(name, group);
}, 'no workspace ' + name)).click();
const choose = (select, value) => {
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
  select.dispatchEvent(new Event('change', { bubbles: true }));
};
const text = (selector) => { const node = document.querySelector(selector); return node ? node.textContent : null; };
const backingShown = async () => {
  await workspace('Tracks')();
  (await until(enabled('Select Instrumental'), 'no instrumental track')).click();
  return until(() => {
    const panel = text('.backing-panel');
    return panel && panel.includes('backing.wav') && !panel.includes('Preparing') && panel;
  }, 'the backing was not prepared');
};
)JS";

// The first start: import, analyse, backing by path, save through the chooser, export the mix as MP3.
constexpr const char* FIRST_START = R"JS(
const out = {};
try {
  await importLead(P.lead);
  await workspace('Piano roll')();
  (await until(enabled('Analyse vocal'), 'no "Analyse vocal"')).click();
  await workspace('Tracks')();
  await until(() => stage() === 'review', 'the lead was not corrected');
  await until(() => text('.lead-import .render-badge') === 'Current', 'the render is not current');

  const backing = () => document.querySelector('.backing-panel');
  (await until(() => backing() && enabled('By path…', backing())(), 'no backing "By path…"')).click();
  await typePath(P.backing);
  (await until(enabled('Preview this file'), 'no "Preview this file" for the backing')).click();
  (await until(enabled('Use as backing track'), 'the backing preview did not get ready')).click();
  out.backing = await backingShown();

  (await until(enabled('Save'), 'no "Save"')).click();
  // Saved once the title is the file's name (the status may read "Edited" again at once, as the
  // backing's analyses land after the save).
  out.title = await until(() => text('.session-title') === 'song' && 'song', 'the session was not saved');

  (await until(enabled('Export'), 'no "Export"')).click();
  const dialog = () => document.querySelector('.export-dialog');
  choose(await until(() => dialog() && dialog().querySelector('select[id$="-content"]'), 'no content choice'), 'mix');
  choose(await until(() => dialog() && dialog().querySelector('select[id$="-format"]'), 'no format choice'), 'mp3-320');
  (await until(() => dialog() && enabled('Export mix…', dialog())(), 'no enabled "Export mix…"')).click();
  out.notice = (await until(() => dialog() && dialog().querySelector('.alert'), 'the export ended without a notice')).textContent;
} catch (e) {
  out.failure = String((e && e.message) || e);
  out.stage = stage();
  out.status = text('.session-name');
  out.alerts = [...document.querySelectorAll('.alert, [role="alert"]')].map((node) => node.textContent);
}
return out;
)JS";

// The next start: the last saved session reopens by itself, lead, render and backing.
constexpr const char* NEXT_START = R"JS(
const out = {};
try {
  await until(() => stage() === 'review', 'the session did not reopen');
  out.title = await until(() => text('.session-title'), 'no session title');
  await workspace('Tracks')();
  out.render = await until(() => text('.lead-import .render-badge') === 'Current' && 'Current', 'the reopened render is not current');
  out.backing = await backingShown();
} catch (e) {
  out.failure = String((e && e.message) || e);
  out.stage = stage();
}
return out;
)JS";

wav_fixtures::Bytes flow_file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A stereo band of three tones, swelling once a second, 16-bit.
wav_fixtures::Bytes flow_backing_track() {
    const auto frames = static_cast<std::size_t>(FLOW_RATE * BACKING_SECONDS);
    std::vector<double> samples;
    samples.reserve(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / FLOW_RATE;
        const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * t);
        const double chord = std::sin(2 * std::numbers::pi * 110 * t) + 0.5 * std::sin(2 * std::numbers::pi * 164.81 * t) +
                             0.4 * std::sin(2 * std::numbers::pi * 220 * t);
        samples.push_back(0.2 * swell * chord);
        samples.push_back(0.16 * swell * chord);
    }
    return wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 2, FLOW_RATE, samples);
}

TEST(WindowFlows, ASongIsImportedSavedExportedAndReopenedInTheWindow) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb") || !testing::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    TempDir folder;
    const std::string lead =
        folder.file("lead.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, FLOW_RATE,
                                                            testing::sung_phrase(FLOW_RATE, FLOW_NOTE_SECONDS, FLOW_NOTES)));
    const wav_fixtures::Bytes band = flow_backing_track();
    ASSERT_GT(band.size(), std::size_t{8} << 20);
    const std::string backing = folder.file("backing.wav", band);
    const std::filesystem::path session = folder.path / "song.vlsession";
    const std::filesystem::path mp3 = folder.path / "song mix.mp3";
    std::filesystem::create_directories(folder.path / "home");
    std::filesystem::create_directories(folder.path / "home" / "plugins");
    std::filesystem::create_directories(folder.path / "home" / "tmp");
    const std::string home = (folder.path / "home").string();

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const std::string first_probe =
        "const P = " + json{{"lead", lead}, {"backing", backing}}.dump() + ";\n" + testing::PROBE_STEPS + SONG_STEPS + FIRST_START;
    // The session's chooser carries its own title; the export's, the application's name.
    const testing::WindowStart first =
        testing::run_window(xvfb, home, first_probe, {{"Save Varelune session", session.string()}, {"Varelune", mp3.string()}}, FLOW_RUN);
    std::cerr << "first start: " << first.answer.dump(2) << "\n";
    ASSERT_TRUE(first.failure.empty()) << first.failure;
    EXPECT_TRUE(first.alive) << "the window ended during the first start";
    EXPECT_EQ(first.answer.value("title", ""), "song");
    EXPECT_NE(first.answer.value("notice", "").find("Saved as a separate file"), std::string::npos) << first.answer;

    // The session holds the backing file's bytes exactly as they were read (a body of 8.8 MB that
    // travelled from the page twice: staged, then saved).
    ASSERT_TRUE(std::filesystem::exists(session));
    const wav_fixtures::Bytes saved = flow_file_bytes(session);
    EXPECT_NE(std::search(saved.begin(), saved.end(), band.begin(), band.end()), saved.end())
        << "the session does not hold the backing's bytes";
    // An MP3 of the song (the lead's 4.8 s, the backing under it) at 320 kbps: MPEG-1 Layer III
    // frames from its first byte, 40 kB a second.
    ASSERT_TRUE(std::filesystem::exists(mp3));
    const wav_fixtures::Bytes encoded = flow_file_bytes(mp3);
    ASSERT_GT(encoded.size(), 4u);
    EXPECT_EQ(encoded[0], 0xFF);
    EXPECT_EQ(encoded[1] & 0xFE, 0xFA);
    EXPECT_NEAR(static_cast<double>(encoded.size()), FLOW_LEAD_SECONDS * 40000, FLOW_LEAD_SECONDS * 40000 * 0.2);

    const testing::WindowStart next = testing::run_window(xvfb, home, std::string(testing::PROBE_STEPS) + SONG_STEPS + NEXT_START, {}, FLOW_RUN);
    std::cerr << "next start: " << next.answer.dump(2) << "\n";
    ASSERT_TRUE(next.failure.empty()) << next.failure;
    EXPECT_TRUE(next.alive) << "the window ended during the next start";
    EXPECT_EQ(next.answer.value("title", ""), "song");
}

}  // namespace
}  // namespace varelune
