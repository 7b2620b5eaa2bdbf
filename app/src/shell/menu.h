#pragma once
// The application's native menu as data, and what a chosen item sends to the page. The GTK layer
// turns the menu into a menu bar; this part holds the rules, so they are testable without a display.

#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "error/app_error.h"

namespace varelune::shell::menu {

struct MenuItem {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    // Our own items use "session-…" ids; the platform's own items use "predefined:…" ids that the
    // window carries out itself (copy, paste, close window, …).
    std::string id;
    std::string text;
    std::string accelerator;  // "CmdOrCtrl+Shift+Z" notation; CmdOrCtrl is Ctrl here
    std::vector<MenuItem> items;  // Submenu only

    static MenuItem item(std::string id, std::string text, std::string accelerator = {});
    static MenuItem separator();
    static MenuItem submenu(std::string text, std::vector<MenuItem> items);
};

using Menu = std::vector<MenuItem>;  // the top-level entries

// The platform's default menu for the application: File (Close Window, Quit), Edit (Undo, Redo,
// Cut, Copy, Paste, Select All), View (Toggle Full Screen), Window (Minimize, Maximize, Close
// Window).
Menu default_menu();

// Puts the session items into `base`: the first submenu loses its last item and ends with
// "Quit Varelune"; "Edit" gets Undo and Redo in place of its first two items; "File" begins with
// the four session items. A failed menu operation (removing an item that is not there) fails the
// whole construction with its error.
AppResult<Menu> build_menu(Menu base);

// What a chosen item sends: "session-quit" sends "session-close-requested" (payload null), any
// other id of at least 8 characters beginning "session-" sends "session-menu" with the id, others
// send nothing.
void handle_menu_event(std::string_view id, commands::PageLink& page);

}  // namespace varelune::shell::menu
