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
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "wav_fixtures.h"
#include "window_keys.h"
#include "window_probe_steps.h"

namespace varelune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The probe's steps each wait up to five minutes for their state; the whole run gets several of
// those, so it too only stops a window that never answers.
constexpr std::chrono::minutes WHOLE_RUN{15};

// Imports the lead by typed path, presses "Choose instrumental…" and waits for the preview of
// whatever the chooser answered. `P` (prepended by the test, before the shared steps) names the
// lead file.
constexpr const char* PROBE = R"JS(
const heading = (name) => [...document.querySelectorAll('h2')].some((h) => (h.textContent || '').trim() === name);
const out = {};
try {
  (await until(() => button('Import a vocal…'), 'no import button')).click();
  const lead = () => document.querySelector('.lead-import');
  out.leadChooser = Boolean(await until(() => lead() && button('Open audio…', lead()), 'no "Open audio…"'));
  // The panel's buttons stay disabled until the back end's capabilities have arrived.
  (await until(() => { const b = lead() && button('By path…', lead()); return b && !b.disabled && b; }, 'no enabled "By path…"')).click();
  const field = await until(() => document.querySelector('.path-dialog input'), 'no path field');
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, P.lead);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  (await until(() => button('Preview this file'), 'no "Preview this file"')).click();
  (await until(() => { const b = button('Import this WAV'); return b && !b.disabled && b; }, 'the lead preview did not get ready')).click();
  const stage = () => document.querySelector('.app') && document.querySelector('.app').getAttribute('data-workflow-stage');
  await until(() => stage() === 'imported', 'the lead was not imported');
  const backing = () => document.querySelector('.backing-panel');
  const choose = await until(() => { const b = backing() && button('Choose instrumental…', backing()); return b && !b.disabled && b; },
    'no enabled "Choose instrumental…"');
  out.chooseShown = true;
  choose.click();
  await until(() => heading('Preview backing track'), 'the chosen file was not previewed');
  const preview = document.querySelector('.audio-preview');
  out.previewText = preview ? preview.textContent : '';
  await until(() => { const b = button('Use as backing track'); return b && !b.disabled; }, 'the backing preview did not get ready');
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
    const std::string probe = "const P = " + json{{"lead", lead}}.dump() + ";\n" + testing::PROBE_STEPS + PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    const std::string home = folder.path.string();
    std::vector<std::string> environment = testing::window_environment(xvfb, probe, home);
    environment.push_back("GTK_USE_PORTAL=0");
    environment.push_back("VARELUNE_LOG=ipc");
    testing::ChildProcess app({VARELUNE_BINARY}, environment);

    // The chooser is the window's own dialog, titled as the page asked; the user types the path
    // into its location field and accepts.
    std::atomic<bool> done{false};
    auto answered = std::async(std::launch::async, [&] {
        return testing::answer_file_chooser(xvfb.name, "Preview a song before importing", backing, done, WHOLE_RUN);
    });

    // The window's log shows whether the back end gave the page the chooser's answer.
    std::optional<std::string> line;
    std::vector<std::string> dialog_log;
    for (auto deadline = std::chrono::steady_clock::now() + WHOLE_RUN; std::chrono::steady_clock::now() < deadline;) {
        line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), true);
        if (!line || line->rfind("probe", 0) == 0) break;
        if (line->find("plugin:dialog") != std::string::npos) dialog_log.push_back(*line);
    }
    done = true;
    const testing::ChooserAnswer chooser = answered.get();
    std::string log_text;
    for (const auto& entry : dialog_log) log_text += entry + "; ";
    const std::string steps = "chooser: " + chooser.earlier + chooser.step + " after " + std::to_string(chooser.attempts) +
                              " attempt(s); window log: " + (log_text.empty() ? "no dialog answered" : log_text);
    ASSERT_TRUE(line.has_value()) << "the window gave no probe answer; " << steps;
    ASSERT_EQ(line->rfind("probe ", 0), 0u) << *line << "; " << steps;
    const json out = json::parse(line->substr(6));
    std::cerr << "window chooser probe: " << out.dump(2) << "\n";
    std::cerr << "window chooser steps: " << steps << "\n";

    EXPECT_EQ(out.value("leadChooser", false), true) << out;
    ASSERT_EQ(out.value("chooseShown", false), true) << out << "; " << steps;
    ASSERT_TRUE(chooser.shown) << "the window's chooser never showed";
    ASSERT_FALSE(out.contains("failure")) << out << "; " << steps;
    EXPECT_NE(out.value("previewText", "").find("band.wav"), std::string::npos) << out;
    EXPECT_EQ(out.value("usable", false), true) << out;
}

}  // namespace
}  // namespace varelune
