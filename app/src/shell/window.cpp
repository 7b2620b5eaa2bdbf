#include "shell/window.h"

#include <iostream>

namespace varelune::shell::window {

int run(const lib::config::ShellConfig&, commands::ManagedStates&) {
    std::cerr << "could not start Varelune: the window is not built yet; run with --serve\n";
    return 101;
}

}  // namespace varelune::shell::window
