// The instrumental's file chooser in the real window: with a lead loaded, the backing panel shows
// "Choose instrumental…", and pressing it opens the window's own chooser. The test answers that
// chooser as a user would (typing the file's path with xdotool on the virtual display), and the
// page then previews the chosen file as a backing track.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "wav_fixtures.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Imports the lead by typed path, presses "Choose instrumental…" and waits for the preview of
// whatever the chooser answered. `P` (prepended by the test) names the lead file.
constexpr const char* PROBE = R"JS(
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms, what) => {
  for (let waited = 0; waited < ms; waited += 100) {
    const value = test();
    if (value) return value;
    await pause(100);
  }
  throw new Error(what);
};
const button = (name, scope = document) => [...scope.querySelectorAll('button')].find(
  (b) => b.getAttribute('aria-label') === name || (b.textContent || '').trim() === name);
const heading = (name) => [...document.querySelectorAll('h2')].some((h) => (h.textContent || '').trim() === name);
const out = {};
try {
  (await until(() => button('Import a vocal…'), 10000, 'no import button')).click();
  const lead = () => document.querySelector('.lead-import');
  out.leadChooser = Boolean(await until(() => lead() && button('Open audio…', lead()), 10000, 'no "Open audio…"'));
  // The panel's buttons stay disabled until the back end's capabilities have arrived.
  (await until(() => { const b = lead() && button('By path…', lead()); return b && !b.disabled && b; }, 30000, 'no enabled "By path…"')).click();
  const field = await until(() => document.querySelector('.path-dialog input'), 10000, 'no path field');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, P.lead);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  (await until(() => button('Preview this file'), 10000, 'no "Preview this file"')).click();
  (await until(() => { const b = button('Import this WAV'); return b && !b.disabled && b; }, 90000, 'the lead preview did not get ready')).click();
  const stage = () => document.querySelector('.app') && document.querySelector('.app').getAttribute('data-workflow-stage');
  await until(() => stage() === 'imported', 90000, 'the lead was not imported');
  const backing = () => document.querySelector('.backing-panel');
  const choose = await until(() => { const b = backing() && button('Choose instrumental…', backing()); return b && !b.disabled && b; },
    30000, 'no enabled "Choose instrumental…"');
  out.chooseShown = true;
  choose.click();
  await until(() => heading('Preview backing track'), 60000, 'the chosen file was not previewed');
  const preview = document.querySelector('.audio-preview');
  out.previewText = preview ? preview.textContent : '';
  await until(() => { const b = button('Use as backing track'); return b && !b.disabled; }, 30000, 'the backing preview did not get ready');
  out.usable = true;
} catch (e) {
  out.failure = String((e && e.message) || e);
  const dialog = document.querySelector('dialog[open]');
  out.dialog = dialog ? dialog.textContent : null;
}
return out;
)JS";

TEST(WindowChooser, ChooseInstrumentalOpensTheWindowsChooserAndPreviewsItsAnswer) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb") || !testing::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    TempDir folder;
    const auto tone = [](double hertz, double seconds) {
        std::vector<double> samples(static_cast<std::size_t>(44100 * seconds));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.4 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 44100);
        }
        return samples;
    };
    const std::string lead = folder.file("lead.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100, tone(220, 2)));
    const std::string backing =
        folder.file("band.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, 44100, tone(110, 2)));
    std::filesystem::create_directories(folder.path / "tmp");
    const std::string probe = "const P = " + json{{"lead", lead}}.dump() + ";\n" + PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const std::string home = folder.path.string();
    std::vector<std::string> environment = testing::window_environment(xvfb, probe, home);
    environment.push_back("GTK_USE_PORTAL=0");
    testing::ChildProcess app({VARELUNE_BINARY}, environment);

    // The chooser is the window's own dialog, titled as the page asked; the user types the path
    // into its location field and accepts.
    std::atomic<bool> done{false};
    auto answered = std::async(std::launch::async, [&] {
        for (auto deadline = std::chrono::steady_clock::now() + 180s; !done && std::chrono::steady_clock::now() < deadline;) {
            const std::string found =
                testing::run_on(xvfb.name, "xdotool search --onlyvisible --name '^Preview a song before importing$'");
            if (found.empty()) {
                std::this_thread::sleep_for(200ms);
                continue;
            }
            const std::string window = found.substr(0, found.find('\n'));
            testing::run_on(xvfb.name, "xdotool windowfocus --sync " + window);
            std::this_thread::sleep_for(500ms);
            testing::run_on(xvfb.name, "xdotool key --clearmodifiers ctrl+l");
            std::this_thread::sleep_for(300ms);
            testing::run_on(xvfb.name, "xdotool type --delay 5 '" + backing + "'");
            std::this_thread::sleep_for(300ms);
            testing::run_on(xvfb.name, "xdotool key Return");
            return true;
        }
        return false;
    });

    std::optional<std::string> line;
    for (auto deadline = std::chrono::steady_clock::now() + 240s; std::chrono::steady_clock::now() < deadline;) {
        line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), true);
        if (!line || line->rfind("probe", 0) == 0) break;
    }
    done = true;
    const bool chooser_shown = answered.get();
    ASSERT_TRUE(line.has_value()) << "the window gave no probe answer";
    ASSERT_EQ(line->rfind("probe ", 0), 0u) << *line;
    const json out = json::parse(line->substr(6));
    std::cerr << "window chooser probe: " << out.dump(2) << "\n";

    EXPECT_EQ(out.value("leadChooser", false), true) << out;
    ASSERT_EQ(out.value("chooseShown", false), true) << out;
    ASSERT_TRUE(chooser_shown) << "the window's chooser never showed";
    ASSERT_FALSE(out.contains("failure")) << out;
    EXPECT_NE(out.value("previewText", "").find("band.wav"), std::string::npos) << out;
    EXPECT_EQ(out.value("usable", false), true) << out;
}

}  // namespace
}  // namespace varelune
