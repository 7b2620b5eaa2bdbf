#pragma once

#include "instance/plugin_host.h"

#include <string>

namespace varelune::host::instance {

// "render": the vocal through the effect into "output.wav", its state into "result.json".
void runRender(Host& host, const std::string& directory);
// "probe": the state into "result.json" and the latency line on standard output.
void runProbe(Host& host, const std::string& directory);
// "params": lists and sets the parameters of the plug-in named in "plugin.json".
void runParams(const std::string& directory);

}  // namespace varelune::host::instance
