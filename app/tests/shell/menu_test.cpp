// The native menu's construction, what its items send, and the quit gate.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "shell/menu.h"
#include "shell/quit_gate.h"

namespace varelune::shell {
namespace {

using menu::Menu;
using menu::MenuItem;

// Stands in for the page. Each emitted event is recorded as "event payload", so tests compare the
// events sent as plain strings.
struct Link : commands::PageLink {
    std::vector<std::string> sent;
    void emit(std::string_view event, std::string payload) override { sent.push_back(std::string(event) + " " + payload); }
    // Channel messages are ignored, since nothing here sends them.
    void channel(std::uint64_t, std::string) override {}
    // The sequence is the count of events emitted so far.
    std::uint64_t sequence() const override { return sent.size(); }
};

std::vector<std::string> ids(const MenuItem& submenu) {
    std::vector<std::string> out;
    // Separators become "-", so their position among the ids is checked too.
    for (const auto& item : submenu.items) out.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.id);
    return out;
}

TEST(BuildMenu, PutsTheSessionItemsIntoTheDefaultMenu) {
    // build_menu returns a result that is checked with ok(). On success it holds the finished
    // top-level submenus.
    auto built = menu::build_menu(menu::default_menu());
    ASSERT_TRUE(built.ok());
    const Menu& m = *built;
    ASSERT_EQ(m[0].text, "File");
    // File is also the application menu: it lost its last item and ends with Quit Varelune.
    EXPECT_EQ(ids(m[0]), (std::vector<std::string>{"session-new", "session-open", "session-save", "session-save-as",
                                                   "predefined:close-window", "session-quit"}));
    EXPECT_EQ(ids(m[1]), (std::vector<std::string>{"session-undo", "session-redo", "-", "predefined:cut",
                                                   "predefined:copy", "predefined:paste", "predefined:select-all"}));
    struct Expected {
        const char* id;
        const char* text;
        const char* accelerator;
    };
    // Every session item is looked up by id in any submenu and checked for its text and
    // accelerator.
    const Expected items[] = {
        {"session-new", "New Project", "CmdOrCtrl+N"},
        {"session-open", "Open Session\u2026", "CmdOrCtrl+O"},
        {"session-save", "Save Session", "CmdOrCtrl+S"},
        {"session-save-as", "Save Session As\u2026", "CmdOrCtrl+Shift+S"},
        {"session-quit", "Quit Varelune", "CmdOrCtrl+Q"},
        {"session-undo", "Undo", "CmdOrCtrl+Z"},
        {"session-redo", "Redo", "CmdOrCtrl+Shift+Z"},
    };
    // The search covers all submenus, and the last match wins. An id that is never found stops the
    // test for that item.
    for (const auto& e : items) {
        const MenuItem* found = nullptr;
        for (const auto& sub : m)
            for (const auto& item : sub.items)
                if (item.id == e.id) found = &item;
        ASSERT_NE(found, nullptr) << e.id;
        EXPECT_EQ(found->text, e.text) << e.id;
        EXPECT_EQ(found->accelerator, e.accelerator) << e.id;
    }
}

TEST(BuildMenu, EdgeCasesOfTheBaseMenu) {
    struct Case {
        const char* name;
        Menu base;
        std::vector<std::vector<std::string>> expected;  // ids per top-level submenu
    };
    // The first submenu gets session-quit whatever its title, while File and Edit are found only
    // by their exact titles. That is why "file" and "Edit " gain nothing, and an empty base stays
    // empty.
    const Case cases[] = {
        {"empty application menu", {MenuItem::submenu("App", {})}, {{"session-quit"}}},
        {"no File or Edit", {MenuItem::submenu("App", {MenuItem::item("about", "About")}), MenuItem::submenu("View", {})},
         {{"session-quit"}, {}}},
        {"titles compared exactly", {MenuItem::submenu("App", {}), MenuItem::submenu("file", {}), MenuItem::submenu("Edit ", {})},
         {{"session-quit"}, {}, {}}},
        {"no menu at all", {}, {}},
    };
    for (const auto& c : cases) {
        auto built = menu::build_menu(c.base);
        ASSERT_TRUE(built.ok()) << c.name;
        ASSERT_EQ(built->size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(ids((*built)[i]), c.expected[i]) << c.name;
    }
    // A first entry that is a plain item leaves the application menu alone.
    auto plain = menu::build_menu({MenuItem::item("x", "X"), MenuItem::submenu("File", {})});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(ids((*plain)[1]), (std::vector<std::string>{"session-new", "session-open", "session-save", "session-save-as"}));
}

TEST(BuildMenu, AFailedMenuOperationFailsTheWholeMenu) {
    // A single failing operation makes the whole build return an error rather than a partial menu.
    // The message names the menu and the index.
    auto built = menu::build_menu({MenuItem::submenu("App", {}), MenuItem::submenu("Edit", {MenuItem::item("a", "A")})});
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "cannot remove item 0 of the Edit menu: it has no items");
}

TEST(MenuEvent, SendsAtMostOneEvent) {
    struct Case {
        const char* id;
        std::vector<std::string> sent;
    };
    // session-quit asks the page to close with a null payload. Any other id starting with the
    // case-sensitive "session-" is forwarded as a JSON string. All other ids send nothing.
    const Case cases[] = {
        {"session-quit", {"session-close-requested null"}},
        {"session-save", {"session-menu \"session-save\""}},
        {"session-", {"session-menu \"session-\""}},
        {"session", {}},
        {"predefined:copy", {}},
        {"Session-save", {}},
    };
    for (const auto& c : cases) {
        // A fresh Link per case keeps each case's events apart.
        Link link;
        menu::handle_menu_event(c.id, link);
        EXPECT_EQ(link.sent, c.sent) << c.id;
    }
}

TEST(QuitGate, HoldsTheExitBackUntilItIsAllowed) {
    std::atomic<bool> exit_allowed{false};
    Link link;
    // While the exit is not allowed, each request is refused and asks the page once to confirm
    // closing.
    EXPECT_FALSE(quit_gate::handle_exit_request(exit_allowed, link));
    EXPECT_EQ(link.sent, (std::vector<std::string>{"session-close-requested null"}));
    exit_allowed = true;  // close_app
    // Once allowed, the exit goes ahead without sending another event.
    EXPECT_TRUE(quit_gate::handle_exit_request(exit_allowed, link));
    EXPECT_EQ(link.sent.size(), 1u);
    exit_allowed = false;  // cancel_update_exit re-arms the gate
    EXPECT_FALSE(quit_gate::handle_exit_request(exit_allowed, link));
    EXPECT_EQ(link.sent.size(), 2u);
}

}  // namespace
}  // namespace varelune::shell
