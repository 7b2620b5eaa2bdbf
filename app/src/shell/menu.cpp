/*
 * Describes the menu bar as a tree of items, separators and submenus, and adapts the default bar
 * so that the application's session commands replace stock ones. build_menu rewrites the bar, and
 * handle_menu_event forwards a chosen session item to the page as an event.
 */
#include "shell/menu.h"

#include <nlohmann/json.hpp>

namespace varelune::shell::menu {

MenuItem MenuItem::item(std::string id, std::string text, std::string accelerator) {
    MenuItem m;
    m.kind = Kind::Item;
    m.id = std::move(id);
    m.text = std::move(text);
    m.accelerator = std::move(accelerator);
    return m;
}

MenuItem MenuItem::separator() {
    MenuItem m;
    m.kind = Kind::Separator;
    return m;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::Submenu;
    m.text = std::move(text);
    m.items = std::move(items);
    return m;
}

Menu default_menu() {
    using M = MenuItem;
    return {
        M::submenu("File", {M::item("predefined:close-window", "Close Window", "CmdOrCtrl+W"),
                            M::item("predefined:quit", "Quit", "CmdOrCtrl+Q")}),
        M::submenu("Edit", {M::item("predefined:undo", "Undo", "CmdOrCtrl+Z"),
                            M::item("predefined:redo", "Redo", "CmdOrCtrl+Shift+Z"), M::separator(),
                            M::item("predefined:cut", "Cut", "CmdOrCtrl+X"),
                            M::item("predefined:copy", "Copy", "CmdOrCtrl+C"),
                            M::item("predefined:paste", "Paste", "CmdOrCtrl+V"),
                            M::item("predefined:select-all", "Select All", "CmdOrCtrl+A")}),
        M::submenu("View", {M::item("predefined:fullscreen", "Toggle Full Screen", "F11")}),
        M::submenu("Window", {M::item("predefined:minimize", "Minimize"), M::item("predefined:maximize", "Maximize"),
                              M::separator(), M::item("predefined:close-window", "Close Window")}),
    };
}

namespace {
AppError menu_error(std::string message) {
    return AppError::make(ErrorCode::Internal, "menu", std::move(message));
}
}  // namespace

AppResult<Menu> build_menu(Menu menu) {
    using M = MenuItem;
    // The first submenu's last item is replaced by the application's quit; in the default bar that
    // is File's "predefined:quit". A bar that is empty or starts with a plain item gets no quit
    // item, and an empty first submenu simply gains it.
    if (!menu.empty() && menu.front().kind == M::Kind::Submenu) {
        auto& app_menu = menu.front().items;
        if (!app_menu.empty()) app_menu.pop_back();
        app_menu.push_back(M::item("session-quit", "Quit Varelune", "CmdOrCtrl+Q"));
    }
    for (auto& entry : menu) {
        if (entry.kind != M::Kind::Submenu) continue;
        auto& items = entry.items;
        if (entry.text == "Edit") {
            // Edit's first two items, undo and redo in the default bar, give way to the session's
            // own; with fewer than two items the whole build fails.
            for (int i = 0; i < 2; ++i) {
                if (items.empty()) return menu_error("cannot remove item 0 of the Edit menu: it has no items");
                items.erase(items.begin());
            }
            items.insert(items.begin(), {M::item("session-undo", "Undo", "CmdOrCtrl+Z"),
                                         M::item("session-redo", "Redo", "CmdOrCtrl+Shift+Z")});
        } else if (entry.text == "File") {
            // These are prepended after the quit replacement, so the default File menu ends up as
            // New Project, Open, Save, Save As, Close Window, Quit Varelune.
            items.insert(items.begin(), {M::item("session-new", "New Project", "CmdOrCtrl+N"),
                                         M::item("session-open", "Open Session\u2026", "CmdOrCtrl+O"),
                                         M::item("session-save", "Save Session", "CmdOrCtrl+S"),
                                         M::item("session-save-as", "Save Session As\u2026", "CmdOrCtrl+Shift+S")});
        }
    }
    return menu;
}

void handle_menu_event(std::string_view id, commands::PageLink& page) {
    // This test comes before the prefix test because "session-quit" also starts with "session-".
    // Quitting asks the page to close the session, with payload null.
    if (id == "session-quit") {
        page.emit("session-close-requested", "null");
    } else if (id.size() >= 8 && id.substr(0, 8) == "session-") {
        // The id is sent as a JSON string: "session-save" becomes "\"session-save\"". Ids without
        // the prefix, such as the predefined ones, are ignored here.
        page.emit("session-menu", nlohmann::json(std::string(id)).dump());
    }
}

}  // namespace varelune::shell::menu
