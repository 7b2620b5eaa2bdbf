// varelune: the desktop application.
#include <string>
#include <vector>

#include "main/startup.h"
#include "main/update_settings.h"

int main(int argc, char** argv) {
    // argv[0] is dropped, so run sees only the options; both update values are computed before run
    // starts.
    return varelune::main::startup::run(std::vector<std::string>(argv + 1, argv + argc),
                                        varelune::main::update_settings(),
                                        varelune::main::update_running_version());
}
