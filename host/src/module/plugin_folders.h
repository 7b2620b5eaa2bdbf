#pragma once

#include <string>
#include <vector>

namespace varelune::host::module {

// The folders searched for plug-in bundles: those named in VARELUNE_VST3_PATH (colon-separated)
// when it is set, else the Linux VST3 convention (~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3).
std::vector<std::string> pluginFolders();

// "Nectar 4.vst3" in the first plug-in folder that holds it; the first folder's candidate when none
// does, so that loading fails with the loader's own text.
std::string nectarBundlePath();

}  // namespace varelune::host::module
