// The window's page owns its live chains: a chain the page opened ends with its helper when the
// page reloads, even though the page never closed it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "helper_processes.h"
#include "temp_dir.h"
#include "virtual_display.h"
#include "wait_until.h"

namespace varelune {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Opens a live chain of ZaMaximX2 as the page, names it in its answer, and reloads a moment later.
constexpr const char* PAGE_PROBE = R"JS(
const call = async (name, args) => {
  const response = await fetch('/ipc/' + name, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-varelune-page': window.__VARELUNE__.page },
    body: JSON.stringify(args),
  });
  return { status: response.status, body: await response.json().catch(() => null) };
};
const plugins = await call('vst3_plugins', { request: {} });
const maxim = Array.isArray(plugins.body) ? plugins.body.find((info) => info.name === 'ZaMaximX2') : undefined;
if (maxim === undefined) return { skipped: 'ZaMaximX2 is not listed' };
const slot = { id: 'max', classId: maxim.classId, bypass: false, mix: 1, gain: 1, state: null, sidechain: false };
const opened = await call('vst3_stream_open', {
  request: { sampleRate: 48000, chain: { pre: [slot], dry: { gain: 1, slots: [] }, lanes: [], post: [] } },
});
setTimeout(() => location.reload(), 1000);
return opened;
)JS";

// The running `orrinex` helpers whose parent is `parent`.
std::vector<int> helpers_of(pid_t parent) {
    std::vector<int> found;
    for (const auto& helper : testing::running_helpers()) {
        if (helper.parent == parent) found.push_back(helper.pid);
    }
    return found;
}

TEST(WindowPage, AReloadedPageTakesItsLiveChainWithIt) {
#ifndef VARELUNE_WITH_WINDOW
    GTEST_SKIP() << "built without the window";
#endif
    if (!testing::on_path("Xvfb")) GTEST_SKIP() << "Xvfb missing";
    if (!std::filesystem::exists("/usr/lib/vst3/ZaMaximX2.vst3")) GTEST_SKIP() << "ZaMaximX2 is not installed";
    TempDir folder;
    const std::string home = folder.path.string();
    std::filesystem::create_directories(folder.path / "plugins");
    std::filesystem::create_directories(folder.path / "tmp");
    std::filesystem::create_directory_symlink("/usr/lib/vst3/ZaMaximX2.vst3", folder.path / "plugins" / "ZaMaximX2.vst3");

    testing::VirtualDisplay xvfb;
    ASSERT_FALSE(xvfb.name.empty()) << xvfb.state();
    testing::ChildProcess app({VARELUNE_BINARY}, testing::window_environment(xvfb, PAGE_PROBE, home));
    std::optional<std::string> line;
    for (auto deadline = std::chrono::steady_clock::now() + 240s; std::chrono::steady_clock::now() < deadline;) {
        line = app.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()), true);
        if (!line || line->rfind("probe", 0) == 0) break;
    }
    ASSERT_TRUE(line.has_value()) << "the window gave no probe answer";
    ASSERT_EQ(line->rfind("probe ", 0), 0u) << *line;
    const json out = json::parse(line->substr(6));
    if (out.contains("skipped")) GTEST_SKIP() << out["skipped"];
    ASSERT_EQ(out["status"], 200) << out;
    ASSERT_EQ(helpers_of(app.pid()).size(), 1u);

    // The reload comes a second after the answer; the helper goes with the old page once WebKit
    // starts loading the new one, which on a loaded machine is itself many seconds.
    EXPECT_TRUE(test::wait_until([&] { return helpers_of(app.pid()).empty(); }));
}

}  // namespace
}  // namespace varelune
