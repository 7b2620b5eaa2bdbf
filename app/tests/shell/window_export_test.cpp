// An export with effects in the real window: a corrected lead with ZaMaximX2 in its chain, exported
// as a user does (the Effects switch, the window's own save chooser answered by typing the path).
// In WebKitGTK the page's offline mix renders in a hidden frame, whose mix processor module the
// webview once refused as a cross-origin script; the page then reported "The desktop service could
// not be reached." and wrote nothing, though every command had answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Each of the probe's steps waits up to five minutes for its state (PROBE_STEPS); the whole run gets several.
constexpr std::chrono::minutes EXPORT_RUN{15};
constexpr int LEAD_RATE = 44100;
constexpr double LEAD_NOTE_SECONDS = 1.2;
const std::vector<double> LEAD_NOTES{220.0, 246.94, 261.63};

// Imports the lead by typed path, analyses it, waits for its current render, places ZaMaximX2 in
// the vocal chain and exports with effects; answers with the export panel's notice and steps.
// `P` (prepended by the test, before the shared steps) names the lead file.
constexpr const char* EXPORT_PROBE = R"JS(
const workspace = () => document.querySelector('[role="group"][aria-label="Workspace"]');
const out = {};
try {
  await importLead(P.lead);
  (await until(() => workspace() && button('Piano roll', workspace()), 'no piano roll')).click();
  (await until(enabled('Analyse vocal'), 'no "Analyse vocal"')).click();
  (await until(() => workspace() && button('Tracks', workspace()), 'no tracks')).click();
  await until(() => stage() === 'review', 'the lead was not corrected');
  await until(() => {
    const badge = document.querySelector('.lead-import .render-badge');
    return badge && badge.textContent === 'Current';
  }, 'the render is not current');
  (await until(() => workspace() && button('Chain', workspace()), 'no chain workspace')).click();
  const browser = () => document.querySelector('.plugin-browser');
  (await until(() => browser() && button('ZaMaximX2', browser()), 'ZaMaximX2 is not listed')).click();
  await until(() => document.querySelectorAll('.chain-card').length === 1, 'ZaMaximX2 was not placed');
  (await until(enabled('Export'), 'no "Export"')).click();
  const dialog = () => document.querySelector('.export-dialog');
  // The switch named by its label, as a user finds it.
  const effects = await until(() => dialog() && [...dialog().querySelectorAll('[role="switch"]')].find(
    (s) => (document.getElementById(s.getAttribute('aria-labelledby')) || {}).textContent === 'Effects'), 'no Effects switch');
  effects.click();
  await until(() => effects.getAttribute('aria-checked') === 'true', 'Effects did not switch on');
  (await until(() => dialog() && enabled('Export vocal…', dialog())(), 'no enabled "Export vocal…"')).click();
  const notice = await until(() => dialog() && dialog().querySelector('.alert'), 'the export ended without a notice');
  out.notice = notice.textContent;
  out.steps = [...dialog().querySelectorAll('li')].map((step) => step.textContent);
} catch (e) {
  out.failure = String((e && e.message) || e);
}
return out;
)JS";

TEST(WindowExport, AnExportWithAPluginChainWritesItsFile) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb") || !testing::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (!std::filesystem::exists("/usr/lib/vst3/ZaMaximX2.vst3")) GTEST_SKIP() << "ZaMaximX2 is not installed";
    TempDir folder;
    const std::vector<double> lead_samples = testing::sung_phrase(LEAD_RATE, LEAD_NOTE_SECONDS, LEAD_NOTES);
    const std::string lead = folder.file("lead.wav", wav_fixtures::sndfile_write(SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1, LEAD_RATE, lead_samples));
    const std::string destination = (folder.path / "with chain.wav").string();
    std::filesystem::create_directories(folder.path / "plugins");
    std::filesystem::create_directories(folder.path / "tmp");
    std::filesystem::create_directory_symlink("/usr/lib/vst3/ZaMaximX2.vst3", folder.path / "plugins" / "ZaMaximX2.vst3");
    const std::string probe = "const P = " + json{{"lead", lead}}.dump() + ";\n" + testing::PROBE_STEPS + EXPORT_PROBE;

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    // The export asks for its destination with the window's save chooser, which carries the
    // application's name as its title; the user types the path and accepts.
    const testing::WindowStart start = testing::run_window(xvfb, folder.path.string(), probe, {{"Varelune", destination}}, EXPORT_RUN);
    std::cerr << "window export probe: " << start.answer.dump(2) << "\n";
    ASSERT_TRUE(start.failure.empty()) << start.failure;
    const json& out = start.answer;

    EXPECT_NE(out.value("notice", "").find("Saved as a separate file"), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(destination)) << out;
    std::ifstream file(destination, std::ios::binary);
    const wav_fixtures::Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const wav_fixtures::SndRead exported = wav_fixtures::sndfile_read(bytes);
    // Stereo 24-bit (effects on) and as long as the lead; the maximiser's output is not silence.
    EXPECT_EQ(exported.info.channels, 2);
    EXPECT_EQ(exported.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    EXPECT_EQ(exported.info.frames, static_cast<sf_count_t>(lead_samples.size()));
    double peak = 0;
    for (double sample : exported.samples) peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.1);
}

}  // namespace
}  // namespace varelune
