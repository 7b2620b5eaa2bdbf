#pragma once
// The running `orrinex` helpers as /proc lists them, read as a user's process tools would.

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace varelune::testing {

// The text of a /proc file. A process that ends while it is read fails the read with ESRCH, which
// the stream throws; such a process has nothing left to read, so its text is empty. Other tests'
// processes come and go while the table is read, the more so on a loaded machine.
inline std::string proc_text(const std::filesystem::path& file) {
    try {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

struct HelperProcess {
    pid_t pid;
    pid_t parent;
    std::string command_line;  // its arguments, each ended by a NUL
};

// Every `orrinex` process that has not ended (zombies left out), whoever started it.
inline std::vector<HelperProcess> running_helpers() {
    std::vector<HelperProcess> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = proc_text(entry.path() / "stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos || text.find("(orrinex)") == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (state == "Z") continue;
        found.push_back({static_cast<pid_t>(std::stoi(name)), parent, proc_text(entry.path() / "cmdline")});
    }
    return found;
}

}  // namespace varelune::testing
