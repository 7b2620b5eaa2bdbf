#pragma once
// Which of the shell's own facilities the page may call. A facility call is named
// "plugin:<module>|<command>"; the program's own commands carry no prefix and need no entry.
// The window "main" holds one grant; anything outside it is refused with
// "Command <name> not allowed by ACL" before any handler runs.

#include <string_view>

namespace varelune::shell::permissions {

// True when the window with this label may make the facility call `key`.
bool allowed(std::string_view key, std::string_view window_label);

}  // namespace varelune::shell::permissions
