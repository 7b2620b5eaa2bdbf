#pragma once
// The one place that reads the XDG variables: each folder from its variable when that holds an
// absolute path, else from HOME, else none.

#include <functional>

#include "platform/platform.h"

namespace varelune::shell {

// From a lookup of environment variables (null: unset).
platform::UserFolders resolve_user_folders(const std::function<const char*(const char*)>& variable);

// This process's folders, resolved from its environment on first use and kept.
const platform::UserFolders& user_folders();

}  // namespace varelune::shell
