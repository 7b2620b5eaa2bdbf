// varelune: the desktop application.
#include <string>
#include <vector>

#include "lib/startup.h"

int main(int argc, char** argv) {
    return varelune::lib::startup::run(std::vector<std::string>(argv + 1, argv + argc));
}
