#pragma once
// Restarting after an update: the program in the install folder (where the new version now is,
// not the running image's own file, which is the old one) replaces this process with the
// arguments this run was started with.

#include <filesystem>
#include <string>
#include <vector>

namespace varelune::shell::relaunch {

// Start-up records what a restart runs.
void configure(std::filesystem::path program, std::vector<std::string> args);

// Replaces the process; returns only on failure, with the reason, and the program runs on.
std::string exec();

}  // namespace varelune::shell::relaunch
