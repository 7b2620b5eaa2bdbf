// The window's grant of the shell's own facilities.
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace varelune::shell {
namespace {

TEST(Permissions, TheMainWindowsGrant) {
    struct Case {
        const char* key;
        bool allowed;
    };
    // The refused keys are near misses of granted ones (another command of a granted plugin, other
    // letter case, a trailing space, no "plugin:" prefix), so the expected results need the whole
    // key to match exactly, not just its plugin.
    const Case cases[] = {
        {"plugin:dialog|open", true},       {"plugin:dialog|save", true},
        {"plugin:event|listen", true},      {"plugin:event|unlisten", true},
        {"plugin:updater|check", true},     {"plugin:updater|download", true},
        {"plugin:updater|install", true},   {"plugin:resources|close", true},
        {"plugin:window|close", true},      {"plugin:dialog|message", false},
        {"plugin:dialog|ask", false},       {"plugin:updater|download_and_install", false},
        {"plugin:window|destroy", false},   {"plugin:dialog|OPEN", false},
        {"plugin:dialog|open ", false},     {"dialog|open", false},
    };
    // Streaming the key into the failure message names which case failed.
    for (const auto& c : cases) EXPECT_EQ(permissions::allowed(c.key, "main"), c.allowed) << c.key;
    // A key granted to "main" is still refused for any other window label.
    EXPECT_FALSE(permissions::allowed("plugin:dialog|open", "other"));
}

}  // namespace
}  // namespace varelune::shell
