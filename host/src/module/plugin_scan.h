#pragma once

#include <string>
#include <vector>

namespace varelune::host::module {

// Appends one "loading" line per bundle, forced to disk before the bundle is opened, then one "ok" or
// "error" line; a bundle that crashes or hangs the helper is left with "loading" as the last line.
void scanPlugins(const std::string& outputPath, const std::vector<std::string>& bundles);

}  // namespace varelune::host::module
